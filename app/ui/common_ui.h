// init_common_ui: the immediate-mode user interface library's set-up, once
// the graphics context exists (PlatformRender::init calls it).
//
// Creates the Dear ImGui context when the UiState has none, turns the
// library's own ini and log files off, loads the fonts from the program's
// embedded copies into one atlas and applies the library's light style.
//
// Fonts, in atlas order:
//   mainFont  Roboto Regular at fontSize, Latin-1 and Cyrillic ranges, with
//             FontAwesome 4.7 (U+F000 to U+F2E0) merged into it, and the
//             remapped icons of app/ui/icon_glyphs.h;
//   monoFont  DejaVu Sans Mono at fontSize - 2, the same text ranges.
// The atlas never owns or changes the embedded bytes.
//
// Threads: the user-interface thread only.
#pragma once

#include "app/ui/ui_state.h"

// 1 when the interface is ready (always, as nothing here can fail short of
// the library aborting).
int init_common_ui(UiState& ui);
