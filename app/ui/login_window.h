// The login window, drawn by runFrame until the session is voice-ready.
//
// Three forms, chosen by the session's formMode: the login form (name,
// password and the connection status; it hands the credentials to the
// session thread), the forgot-password form and the new-account form (name
// and e-mail address; each connects under a placeholder identity and sends
// one account request itself, waiting for the reply on this thread).
//
// Threads: the user-interface thread. The credentials and flags it writes
// are the session's (app/session_context.h); sendAccountRequest blocks this
// thread for at most about 5 s (connection) plus 10 s (reply), during which
// the universe connection's handlers run here.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class SdlGlRender;

// The placeholder password the account forms connect with (11 characters;
// the login never happens, only the session's credential check sees it).
inline constexpr const char* kPlaceholderPassword = "placeholder";

// The window's state across frames (user-interface thread only).
struct LoginWindowState {
  int32_t loginFocusFrames = 0;
  bool showPassword = false;
  char emailField[256] = {};
  int32_t accountResult = -1;  // -1: no request since the form was opened
  std::optional<std::string> accountMessage;
  int64_t accountMessageShownAt = 0;  // seconds; 0 until first shown
  bool focusPassword = false;
  bool focusEmail = false;
  // Where this frame drew the buttons (screen coordinates), for tests that
  // click them.
  ImVec2 nameField[2];
  ImVec2 loginButton[2];
  ImVec2 forgotButton[2];
  ImVec2 newAccountButton[2];
  ImVec2 backButton[2];
  ImVec2 requestButton[2];
};
LoginWindowState& loginWindowState();

// Whole seconds of the wall clock, for the message timing (tests install
// their own; null restores the wall clock).
using LoginSecondsSource = int64_t (*)();
void setLoginSecondsSource(LoginSecondsSource source);

void drawLoginWindow(SdlGlRender& app);

// The account request of the open form (MSG_PASSWORD_RESET or
// MSG_ACCOUNT_CREATE); its reason, also stored in accountResult.
int32_t sendAccountRequest(SdlGlRender& app, uint16_t type);

// ---- rules (no window needed) ------------------------------------------------------
// The text shown for the reason of an account request of form 1 (new
// password) or 2 (new account).
const char* accountResultText(int form, int32_t reason);
// A name the new-account form refuses without asking the server: "keeper"
// anywhere or "qv" first, in any case.
bool accountNameRefused(std::string_view name);
// Leading and trailing blanks and tabs removed in place.
void trimBlanks(char* text);
