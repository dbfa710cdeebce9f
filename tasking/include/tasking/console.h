// The parts of the operator's console that both programs run alike.
#pragma once

#include "platform/kernel.h"
#include "platform/windows.h"

// Shows the menu with show_menu and reads a line until the choice is "0" to
// "7", "a" or "x"; puts the choice into the LED mailbox unless it is "x".
void RunLedMenu(WindowHandle window, char (&input)[2], MailboxHandle& ledMailbox,
                void (*show_menu)(WindowHandle window));

// Shows the help prompt and waits for Enter; nothing typed is kept.
void ShowHelpPrompt(WindowHandle window, char (&input)[2]);
