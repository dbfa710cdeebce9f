/// @file
/// Every platform call: what a program for the board includes.
#pragma once

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/kernel.h"
#include "platform/keyboard.h"
#include "platform/ports.h"
#include "platform/runtime.h"
#include "platform/windows.h"
