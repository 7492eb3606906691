// Sections: state, rules, account request, login form, account forms, window.
#include "app/ui/login_window.h"

#include <cstring>
#include <ctime>

#include "app/client_access.h"
#include "app/run_frame.h"
#include "app/session_context.h"
#include "app/session_thread.h"
#include "app/ui/sdl_gl_render.h"
#include "client/client_instance.h"
#include "client/qv_api.h"
#include "net/message_types.h"
#include "net/protocol_message.h"

namespace {

constexpr ImGuiWindowFlags kLoginWindowFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBackground |
    ImGuiWindowFlags_NoSavedSettings;  // 431
static_assert(kLoginWindowFlags == 431);

const ImVec4 kWhite(1, 1, 1, 1);
const ImVec4 kRed(1, 0, 0, 1);
const ImVec4 kGreyField(0.75f, 0.75f, 0.75f, 1);

// MSG_PASSWORD_RESET and MSG_ACCOUNT_CREATE tags.
constexpr uint16_t kTagVersion = 67;
constexpr uint16_t kTagName = 58;
constexpr uint16_t kTagPassword = 60;
constexpr uint16_t kTagEmail = 53;
constexpr int32_t kRequestVersion = 8;

constexpr int32_t kReasonNotConnected = 439;
constexpr int32_t kReasonFeatureNotAvailable = 474;

LoginWindowState windowState;

int64_t wallSeconds() {
  return static_cast<int64_t>(std::time(nullptr));
}
// Never null, as setLoginSecondsSource turns null into wallSeconds. It times how long an account
// message stays.
LoginSecondsSource secondsSource = &wallSeconds;

// In these states the login form takes input and shows its buttons; in the others its fields are
// read-only and grey and it names the room being entered.
bool editableState(int32_t state) {
  return state == 0 || state == 3 || state == 6 || state == 9 ||
         state == static_cast<int32_t>(SessionState::Stopped);
}

// 1250 ms white, 1250 ms red.
ImVec4 blinkColour(uint64_t frameStartMs) {
  const uint64_t t = frameStartMs % 2500;
  return static_cast<float>(t) / 500.0f <= 2.5f ? kWhite : kRed;
}

void blinkingText(const std::string& text, uint64_t frameStartMs) {
  ImGui::PushStyleColor(ImGuiCol_Text, blinkColour(frameStartMs));
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
}

// Takes the rectangle of the item drawn last, in screen coordinates, so it must directly follow
// that item.
void remember(ImVec2 (&rect)[2]) {
  rect[0] = ImGui::GetItemRectMin();
  rect[1] = ImGui::GetItemRectMax();
}

// The shown failure of the session is taken back: the user starts again.
void clearShownError(SessionContext& s) {
  // The exchange reads and clears the flag in one step. The state goes to Idle only when a failure
  // was shown; otherwise a session in progress keeps its state.
  if (s.errorShown.exchange(false)) setSessionState(SessionState::Idle);
}

}  // namespace

// ===== state =====

LoginWindowState& loginWindowState() {
  return windowState;
}

void setLoginSecondsSource(LoginSecondsSource source) {
  secondsSource = source != nullptr ? source : &wallSeconds;
}

// ===== rules =====

const char* accountResultText(int form, int32_t reason) {
  // These two reasons read the same for both forms, so they are tested before the form is. Other
  // numbers depend on it: 32 has a different text in each.
  if (reason == kReasonNotConnected) return "No connection.";
  if (reason == kReasonFeatureNotAvailable) return "Feature not available.";
  if (form == 1) {
    switch (reason) {
      case 0:
        return "Sent a new password to your email address.";
      case 3:
        return "No such account.";
      case 32:
        return "Not authorized.";
      case 41:
        return "This email address does not match.";
      case 530:
        return "This email address is not valid.";
      default:
        return "Verification of account name and email failed.";
    }
  }
  switch (reason) {
    case 0:
      return "Congratulation! Check your email for your password.";
    case 32:
      return "Not authorized - the account might be logged in.";
    case 53:
      return "Sorry, creating new accounts is currently not available.";
    case 100:
    case 101:
    case 102:
    case 103:
    case 104:
      return "This email address is not valid.";
    case 105:
      return "This email address is too long.";
    case 106:
      return "This email address is too short.";
    case 107:
      return "This name is not available.";
    case 527:
      return "This email address is in use already.";
    case 528:
      return "This email address not allowed.";
    default:
      return "Creating a new account failed.";
  }
}

bool accountNameRefused(std::string_view name) {
  // Folds only A to Z, independent of the locale; other bytes, such as those of UTF-8 letters,
  // stay as they are.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  std::string folded(name);
  for (char& c : folded) c = lower(c);
  // The first word is refused anywhere in the name, the second only at its start: "MyKeeper1" and
  // "QVtom" are refused, "tomqv" passes.
  return folded.find("keeper") != std::string::npos || folded.rfind("qv", 0) == 0;
}

void trimBlanks(char* text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  size_t length = std::strlen(text);
  size_t start = 0;
  while (start < length && blank(text[start])) ++start;
  while (length > start && blank(text[length - 1])) --length;
  // The ranges can overlap, hence memmove. For "  ab " start is 2 and length 4, so two bytes move
  // to the front and the terminator goes to index 2. A text of blanks alone ends with start equal
  // to length and becomes empty.
  if (start > 0) std::memmove(text, text + start, length - start);
  text[length - start] = '\0';
}

// ===== account request =====

int32_t sendAccountRequest(SdlGlRender& app, uint16_t type) {
  LoginWindowState& w = windowState;
  // Any type other than MSG_PASSWORD_RESET is handled as a new account, so the caller must pass
  // one of the two.
  const bool newPassword = type == MSG_PASSWORD_RESET;
  const uint16_t replyType = newPassword ? MSG_RESULT_122 : MSG_RESULT_156;
  const int32_t slot = newPassword ? QV_CALLBACK_RESULT_122 : QV_CALLBACK_RESULT_156;
  const std::string name = app.ui.loginNameField;
  const std::string email = w.emailField;
  SessionContext& s = sessionContext();
  const LoginFormMode form =
      newPassword ? LoginFormMode::ForgotPassword : LoginFormMode::NewAccount;

  // Kept when the form for this type is no longer the current one: nothing is sent, and the user
  // reads "No connection."
  int32_t result = kReasonNotConnected;
  if (s.formMode.load() == form) {
    result = runPlaceholderRequest(kPlaceholderPassword, [&]() -> int32_t {
      qv_set_string(QV_CITIZEN_NAME, name.c_str());
      qv_set_string(QV_CITIZEN_EMAIL, email.c_str());
      // qv_api_mutex is held here; the wait below polls the universe
      // connection, so the instance must not be freed under it.
      ApiCallScope scope;
      if (!clientLibraryStarted()) return QV_REASON_NOT_INITIALIZED;
      ClientInstance* instance = liveCurrentInstance();
      if (instance == nullptr) return QV_REASON_NO_INSTANCE;
      if (instance->universe.state() != SockState::Connected) {
        instance->universeBook.lastReason = QV_REASON_NOT_CONNECTED;
        return QV_REASON_NOT_CONNECTED;
      }
      // The name is read back from the library after being set above, so the check and the message
      // both use the value the library holds.
      const std::string citizen = qv_get_string(QV_CITIZEN_NAME);
      if (!newPassword) {
        // A new name is checked before anything is sent, and a nonzero reason ends the request
        // here. A password reset skips the check.
        if (const int32_t reason = qv_name_check(citizen.c_str(), 0)) return reason;
      }
      ProtocolMessage message;
      message.SetHeader(type, 0, 0);
      message.AddInt(kTagVersion, kRequestVersion);
      message.AddString(kTagName, citizen);
      if (!newPassword) message.AddString(kTagPassword, qv_get_string(QV_CITIZEN_PASSWORD));
      message.AddString(kTagEmail, qv_get_string(QV_CITIZEN_EMAIL));
      instance->universe.Send(message);
      // With a callback set for this result the function does not wait, and 0 then means sent, not
      // accepted. Without one it blocks in AwaitReply, and the answer's reason is taken from
      // lastReason only if the wait itself succeeded.
      if (instance->HasCallback(slot)) return 0;
      if (instance->destroyed) return QV_REASON_NO_INSTANCE;
      const int32_t waited = instance->AwaitReply(ConnectionKind::Universe, replyType);
      return waited != 0 ? waited : instance->universeBook.lastReason;
    });
  }
  // Kept for the form as well as returned: 0 hides the request button and lets the message stay.
  w.accountResult = result;
  return result;
}

// ===== login form =====

namespace {

void enterAccountForm(SessionContext& s, LoginFormMode form) {
  LoginWindowState& w = windowState;
  w.loginFocusFrames = 0;
  w.showPassword = false;
  w.emailField[0] = '\0';
  // Any nonzero value means not done yet. It brings the request button back after an earlier
  // success, and lets an old message expire.
  w.accountResult = -1;
  s.formMode = form;
  clearShownError(s);
  s.loginResult = 0;
  // The credentials are set before reconnectRequested, so whatever acts on the flag finds them in
  // place.
  s.setLoginCredentials("NULL", kPlaceholderPassword);
  s.reconnectRequested = true;
  s.loginArmed = false;
}

void drawLoginForm(SdlGlRender& app) {
  LoginWindowState& w = windowState;
  UiState& ui = app.ui;
  SessionContext& s = sessionContext();
  const bool editable = editableState(app.stateSnapshot);
  const float scale = ui.uiScale;

  if (editable) {
    ImGui::NewLine();
  } else {
    ImGui::TextColored(kWhite, "Heading to %s", s.currentRoom().c_str());
    ImGui::Separator();
  }

  ImGui::TextColored(kWhite, "Name");
  ImGui::SameLine(0.0f, 44.0f * scale);
  // Asks for the focus in three frames, with the counter at 0, 1 and 2, then leaves it to the
  // user. The call applies to the next widget, so it must come before the name field.
  if (w.loginFocusFrames <= 2) {
    ++w.loginFocusFrames;
    ImGui::SetKeyboardFocusHere();
  }
  // Covers both fields and is popped once, after the two branches of the password field.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, editable ? kWhite : kGreyField);
  const ImGuiInputTextFlags readOnly = editable ? 0 : ImGuiInputTextFlags_ReadOnly;
  // The size counts the terminator, so the name holds at most 62 bytes. Enter moves on to the
  // password and does not log in.
  if (ImGui::InputText("##Name", ui.loginNameField, 63,
                       ImGuiInputTextFlags_EnterReturnsTrue | readOnly)) {
    w.focusPassword = true;
  }
  remember(w.nameField);

  ImGui::TextColored(kWhite, "Password");
  ImGui::SameLine(0.0f, 10.0f * scale);
  bool login = false;
  if (editable) {
    // A row under the field whose click, where the field does not cover it
    // (its eye glyph), shows or hides the password.
    const ImVec2 row = ImGui::GetCursorPos();
    ImGui::PushStyleColor(ImGuiCol_Header, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, ImVec4(0, 0, 0, 0));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, ImVec4(1, 1, 1, 0.1f));
    if (ImGui::Selectable("##dummy", false, ImGuiSelectableFlags_AllowItemOverlap)) {
      w.showPassword = !w.showPassword;
      w.focusPassword = true;
    }
    ImGui::PopStyleColor(3);
    // Puts the cursor back so that the password field is drawn over the row just made; without
    // this it would land on the next line.
    ImGui::SetCursorPos(row);
    if (w.focusPassword) ImGui::SetKeyboardFocusHere();
    w.focusPassword = false;
    // The label is also the widget's ID in Dear ImGui, so switching the eye makes a different
    // field that lacks the focus. The click therefore sets focusPassword as well.
    const char* label = w.showPassword ? "\uF06E" : "\uF070";
    login = ImGui::InputText(
        label, ui.passwordField, 63,
        ImGuiInputTextFlags_EnterReturnsTrue | (w.showPassword ? 0 : ImGuiInputTextFlags_Password));
  } else {
    // Drops a pending focus request, so it does not take effect later when the form becomes
    // editable again.
    w.focusPassword = false;
    ImGui::InputText("##password", ui.passwordField, 63,
                     ImGuiInputTextFlags_Password | ImGuiInputTextFlags_ReadOnly);
  }
  ImGui::PopStyleColor();

  if (editable) {
    ImGui::NewLine();
    if (ImGui::Button(" Forgot Password? ")) enterAccountForm(s, LoginFormMode::ForgotPassword);
    remember(w.forgotButton);
    ImGui::SameLine();
    if (ImGui::Button(" New Account ")) enterAccountForm(s, LoginFormMode::NewAccount);
    remember(w.newAccountButton);
    ImGui::SameLine();
    // The button stands first because || would skip it in a frame where Enter was pressed in the
    // password field, and it would not be drawn.
    login = ImGui::Button("\uE93E  L o g i n  ") || login;
    remember(w.loginButton);
    if (login) {
      w.showPassword = false;
      // The old result and the shown failure are cleared and the new credentials stored before the
      // reconnect is requested, so the new attempt does not start with leftovers of the last.
      s.loginResult = 0;
      s.setLoginCredentials(ui.loginNameField, ui.passwordField);
      clearShownError(s);
      s.reconnectRequested = true;
    }
  }

  blinkingText(statusLine, ui.frameStartMs);
}

// ===== account forms =====

void drawAccountForm(SdlGlRender& app, int form) {
  LoginWindowState& w = windowState;
  UiState& ui = app.ui;
  SessionContext& s = sessionContext();
  const float scale = ui.uiScale;

  ImGui::TextColored(kWhite, form == 1 ? "Forgot Password" : "Create a new account");
  ImGui::Separator();
  ImGui::PushItemWidth(340.0f * scale);

  trimBlanks(ui.loginNameField);
  trimBlanks(w.emailField);
  // Removes one leading digit per frame until the request has succeeded: "12tom" becomes "2tom",
  // then "tom". The length of the old text as byte count includes the terminator of the shifted
  // one.
  if (form == 2 && w.accountResult != 0 && ui.loginNameField[0] >= '0' &&
      ui.loginNameField[0] <= '9') {
    std::memmove(ui.loginNameField, ui.loginNameField + 1, std::strlen(ui.loginNameField));
  }

  // While a message is present both fields are read-only and grey, so the name and address it
  // refers to stay as they were.
  const bool locked = w.accountMessage.has_value();
  const ImGuiInputTextFlags fieldFlags =
      locked ? ImGuiInputTextFlags_ReadOnly : ImGuiInputTextFlags_EnterReturnsTrue;
  ImGui::PushStyleColor(ImGuiCol_FrameBg, locked ? kGreyField : kWhite);
  if (ImGui::InputText("Name", ui.loginNameField, 63, fieldFlags) && !locked) {
    w.focusEmail = true;
  }
  remember(w.nameField);
  // Applies to the next widget, the email field, so Enter in the name field moves there in the
  // same frame.
  if (w.focusEmail) ImGui::SetKeyboardFocusHere();
  w.focusEmail = false;
  ImGui::InputText("Email", w.emailField, 255, fieldFlags);
  ImGui::PopStyleColor();
  ImGui::PopItemWidth();

  ImGui::NewLine();
  if (ImGui::Button(" Back ")) {
    s.formMode = LoginFormMode::Login;
    clearShownError(s);
    s.loginResult = 0;
    s.clearLoginCredentials();
    connectSession();
    s.reconnectRequested = true;
    s.loginArmed = false;
  }
  remember(w.backButton);

  // The mode is read again because Back may have changed it a moment ago in this frame. After a
  // success only Back remains.
  if (w.accountResult != 0 && s.formMode.load() != LoginFormMode::Login) {
    ImGui::SameLine();
    if (form == 1) {
      if (ImGui::Button(" Send new Password ") && !w.accountMessage) {
        w.accountMessage = "Sending new password...";
        ui.passwordField[0] = '\0';
        w.accountMessage = accountResultText(1, sendAccountRequest(app, MSG_PASSWORD_RESET));
      }
    } else if (ImGui::Button(" Request New Account ")) {
      // A refused name never reaches sendAccountRequest, and the password field keeps its text.
      if (accountNameRefused(ui.loginNameField)) {
        w.accountMessage = "Name not allowed.";
      } else if (!w.accountMessage) {
        w.accountMessage = "Requesting new account...";
        ui.passwordField[0] = '\0';
        w.accountMessage = accountResultText(2, sendAccountRequest(app, MSG_ACCOUNT_CREATE));
      }
    }
    remember(w.requestButton);
  }

  if (w.accountMessage) {
    // 0 means not stamped yet, so the time runs from the first frame that finds the message here.
    // Stamped at 100, it is still there at 107 and goes at 108. After a success it does not
    // expire, and the fields stay locked.
    const int64_t now = secondsSource();
    if (w.accountMessageShownAt == 0) {
      w.accountMessageShownAt = now;
    } else if (w.accountResult != 0 && w.accountMessageShownAt + 7 < now) {
      w.accountMessageShownAt = 0;
      w.accountMessage.reset();
    }
  }
  if (w.accountMessageShownAt != 0 && w.accountMessage) {
    blinkingText(*w.accountMessage, ui.frameStartMs);
  }
}

}  // namespace

// ===== window =====

void drawLoginWindow(SdlGlRender& app) {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  // A width of 0 lets the window fit its content; the height is half the display.
  ImGui::SetNextWindowSize(ImVec2(0.0f, display.y / 2.0f), ImGuiCond_Always);
  if (!ImGui::Begin("Velmo3D Login", nullptr, kLoginWindowFlags)) {
    // Dear ImGui needs End after Begin even when Begin returns false.
    ImGui::End();
    return;
  }
  const ImVec2 size = ImGui::GetWindowSize();
  // The casts keep the window on whole pixels. For a 1280 by 720 display and a window of 400 by
  // 360 this gives x 440 and y 15: centred across, near the top. It uses the size of the window
  // begun above, so it comes after Begin.
  ImGui::SetWindowPos(ImVec2(static_cast<float>(static_cast<int>((display.x - size.x) / 2.0f)),
                             static_cast<float>(static_cast<int>((display.y - size.y) / 24.0f))));
  // Read once per frame: a button that changes the mode shows its effect in the next frame, while
  // the current form is drawn to its end.
  switch (sessionContext().formMode.load()) {
    case LoginFormMode::ForgotPassword:
      drawAccountForm(app, 1);
      break;
    case LoginFormMode::NewAccount:
      drawAccountForm(app, 2);
      break;
    default:
      drawLoginForm(app);
      break;
  }
  ImGui::End();
}
