/*
 * Reads short operator input from a window; a valid LED choice becomes the one-byte command that
 * RunLedLoop understands.
 */
#include "tasking/console.h"

void RunLedMenu(WindowHandle window, char (&input)[2], MailboxHandle& ledMailbox,
                void (*show_menu)(WindowHandle window)) {
  for (;;) {
    show_menu(window);
    WindowGets(window, input, 2);
    const char c = input[0];
    if ((c >= '0' && c <= '7') || c == 'a') {
      MailboxPut(ledMailbox, &input[0]);
      return;
    }
    // Any other input falls through, and the menu is shown again.
    if (c == 'x') return;
  }
}

void ShowHelpPrompt(WindowHandle window, char (&input)[2]) {
  WindowPutChar(window, 12);
  WindowPrintf(window, "Indtast dato for i fredags");
  WindowGets(window, input, 1);  // room for nothing: waits for Enter
}
