// The login window's new-account and forgot-password forms against the
// development server: what is typed, what the server answers, and the
// text the form shows for it; and the rules that need no server.
#include <gtest/gtest.h>

#include <cstring>

#include "app/ui/login_window.h"
#include "net/message_types.h"
#include "tests/app/program_fixture.h"

namespace program_test {
namespace {

// Calls accountResultText directly, without a server. The first argument is the form, 1 for forgot
// password and 2 for new account, and the same reason can read differently in each: 530 is an
// invalid address for form 1 but a failed creation for form 2, so the two tables must stay apart.
TEST(AccountFormRules, TextsOfTheReasons) {
  const std::pair<int32_t, const char*> forgot[] = {
      {0, "Sent a new password to your email address."},
      {3, "No such account."},
      {32, "Not authorized."},
      {41, "This email address does not match."},
      {530, "This email address is not valid."},
      {402, "Verification of account name and email failed."},
      {439, "No connection."},
      {474, "Feature not available."}};
  for (const auto& [reason, text] : forgot) EXPECT_STREQ(accountResultText(1, reason), text);
  const std::pair<int32_t, const char*> create[] = {
      {0, "Congratulation! Check your email for your password."},
      {32, "Not authorized - the account might be logged in."},
      {53, "Sorry, creating new accounts is currently not available."},
      {100, "This email address is not valid."},
      {102, "This email address is not valid."},
      {104, "This email address is not valid."},
      {105, "This email address is too long."},
      {106, "This email address is too short."},
      {107, "This name is not available."},
      {527, "This email address is in use already."},
      {528, "This email address not allowed."},
      {530, "Creating a new account failed."},
      {439, "No connection."},
      {474, "Feature not available."}};
  for (const auto& [reason, text] : create) EXPECT_STREQ(accountResultText(2, reason), text);
}

// The word is found inside a name and in either case, as SuperKeeperBob and keeper show. The
// letters qv count only at the start: qvtest and QVtest are refused, aqv is not, and a name
// shorter than the prefix, such as Q, passes.
TEST(AccountFormRules, NamesRefusedWithoutAskingTheServer) {
  EXPECT_TRUE(accountNameRefused("SuperKeeperBob"));
  EXPECT_TRUE(accountNameRefused("keeper"));
  EXPECT_TRUE(accountNameRefused("qvtest"));
  EXPECT_TRUE(accountNameRefused("QVtest"));
  EXPECT_FALSE(accountNameRefused("Q"));
  EXPECT_FALSE(accountNameRefused("aqv"));
}

// Only the ends are trimmed: the blank between a and b stays.
TEST(AccountFormRules, BlanksAndTabsAreTrimmedInPlace) {
  char text[32];
  std::strcpy(text, " Ann ");
  trimBlanks(text);
  EXPECT_STREQ(text, "Ann");
  std::strcpy(text, "\t a b\t ");
  trimBlanks(text);
  EXPECT_STREQ(text, "a b");
  // With nothing but blanks the trimming from both ends meets, and the result must be an empty
  // string.
  std::strcpy(text, " \t ");
  trimBlanks(text);
  EXPECT_STREQ(text, "");
}

// One row: the form, what is typed, what the form then shows.
struct FormRow {
  int form;  // 1 forgot password, 2 new account
  // Needs at least one character that is neither digit nor blank, because AddRow searches for the
  // rest of the name from there.
  std::string name;
  std::string email;
  std::string text;
};

// Builds lists of steps that RunProgram carries out later. The lambdas therefore copy their row,
// while the fixture they reach through this outlives the run.
class AccountForms : public ProgramTest {
 protected:
  // Steps that open the form, fill it in by typing, press its button and
  // wait for the answer's text; then wait out a failure text.
  void AddRow(std::vector<Step>& steps, const FormRow& row) {
    // The buffers are emptied directly, not by key presses, so a row starts clean whatever the one
    // before it left behind.
    steps.push_back({"clear the fields", [](SdlGlRender& app) {
                       app.ui.loginNameField[0] = '\0';
                       loginWindowState().emailField[0] = '\0';
                     }});
    // The position is passed as a lambda because the steps are built before the program runs, when
    // no field has been laid out yet.
    steps.push_back(Settle("the name field", [] { return loginWindowState().nameField; }));
    steps.push_back({"click the name field",
                     [this](SdlGlRender& app) { Click(app, loginWindowState().nameField); }});
    // The wait looks for the name from its first character that is no digit or blank: for 12dora
    // that is dora, from index 2. It is a search, not a comparison, so it holds whether or not the
    // form has already dropped the digits.
    steps.push_back({"type " + row.name, [this, row](SdlGlRender&) { Type(row.name); },
                     [row](SdlGlRender& app) {
                       return std::string(app.ui.loginNameField)
                                  .find(row.name.substr(row.name.find_first_not_of(
                                      "0123456789 "))) != std::string::npos;
                     }});
    steps.push_back({"enter moves to the address", [this](SdlGlRender&) { Key("Return"); }});
    steps.push_back({"type " + row.email, [this, row](SdlGlRender&) { Type(row.email); },
                     [row](SdlGlRender&) {
                       std::string typed = loginWindowState().emailField;
                       return typed == row.email;
                     }});
    steps.push_back(Settle("the request button", [] { return loginWindowState().requestButton; }));
    // Waiting for a message to exist is enough only because the previous text was waited out
    // first; a text still showing would end this wait at once.
    steps.push_back({"press the request button",
                     [this](SdlGlRender& app) { Click(app, loginWindowState().requestButton); },
                     [](SdlGlRender&) { return loginWindowState().accountMessage.has_value(); }});
    // The step before guarantees that the optional holds a value. The check returns true even when
    // the text differs, so a mismatch is recorded and the remaining rows still run.
    steps.push_back({"the text of " + row.name + " / " + row.email, nullptr, [row](SdlGlRender&) {
                       EXPECT_EQ(*loginWindowState().accountMessage, row.text)
                           << row.name << " / " << row.email;
                       return true;
                     }});
    // Eight seconds are added to pass the 7 s limit, and the shift adds up from row to row. This
    // must stay the last step of AddRow, since callers remove it with pop_back after a success.
    steps.push_back({"the text goes after 7 s", [](SdlGlRender&) { shownAtShift += 8; },
                     [](SdlGlRender&) { return !loginWindowState().accountMessage.has_value(); }});
  }

  // Moves the login window's seconds on, so a text's 7 s pass at once.
  static int64_t shownAtShift;
  // Static, so that its address can be handed over as a plain function. After three rows it runs
  // 24 s ahead of the real time.
  static int64_t shiftedSeconds() {
    return static_cast<int64_t>(std::time(nullptr)) + shownAtShift;
  }
};

int64_t AccountForms::shownAtShift = 0;

TEST_F(AccountForms, NewAccountAndNewPasswordShowTheServersAnswers) {
  WithoutKeyring();
  StartDemoServer();
  // Set before the program starts, so the login window works with the shifted time from its first
  // frame.
  setLoginSecondsSource(&AccountForms::shiftedSeconds);

  std::vector<Step> steps = {
      {"login window", nullptr,
       [](SdlGlRender& app) {
         // Ten frames have passed and the button has been given a place; before that there is
         // nothing to click on.
         return app.frameCounter > 10 && loginWindowState().newAccountButton[1].x > 0;
       }},
      {"focus on the window",
       [&](SdlGlRender&) {
         // The sync options make xdotool wait until the window is found and active, so the keys
         // typed later reach it.
         Xdotool({"search", "--sync", "--name", "Velmo::Zizive", "windowactivate", "--sync"});
       }},
      Settle("the login form", [] { return loginWindowState().newAccountButton; }),
      {"open the new-account form",
       [this](SdlGlRender& app) { Click(app, loginWindowState().newAccountButton); },
       [](SdlGlRender&) {
         return sessionContext().formMode.load() == LoginFormMode::NewAccount &&
                sessionContext().state.load() == SessionState::Connected;
       }},
      {"screenshot of the new-account form", [this](SdlGlRender&) { Capture("new_account.png"); }},
  };
  const FormRow created = {2, "dora", "dora@example.org",
                           "Congratulation! Check your email for your password."};
  // These rows are all refused, so dora is still free for the successful row after them. The row
  // 12dora has to come last, because the next step checks what it left in the name field.
  for (const FormRow& row :
       {FormRow{2, "ann", "ann2@example.org", "This name is not available."},
        FormRow{2, "dora", "dora", "This email address is too short."},
        FormRow{2, "dora", "dora.example.org", "This email address is not valid."},
        FormRow{2, "dora", "dora@blocked.invalid", "This email address not allowed."},
        FormRow{2, "dora", "bob@dev.invalid", "This email address is in use already."},
        FormRow{2, "SuperKeeper", "k@example.org", "Name not allowed."},
        FormRow{2, "12dora", "x", "This email address is too short."}}) {
    AddRow(steps, row);
  }
  // The last row shows the leading digits gone.
  steps.push_back({"digits gone", nullptr,
                   [](SdlGlRender& app) { return std::string(app.ui.loginNameField) == "dora"; }});
  AddRow(steps, FormRow{2, "dora", "dora@example.org", created.text});
  steps.pop_back();  // a success text stays
  // Reason 0 is the one that gives the congratulation text in the table of form 2.
  steps.push_back({"no request button after success", nullptr,
                   [](SdlGlRender&) { return loginWindowState().accountResult == 0; }});
  steps.push_back(
      {"screenshot of the success", [this](SdlGlRender&) { Capture("new_account_created.png"); }});
  steps.push_back(Settle("the back button", [] { return loginWindowState().backButton; }));
  steps.push_back(
      {"back", [this](SdlGlRender& app) { Click(app, loginWindowState().backButton); },
       [](SdlGlRender&) { return sessionContext().formMode.load() == LoginFormMode::Login; }});
  steps.push_back(Settle("the login form", [] { return loginWindowState().forgotButton; }));
  steps.push_back({"open the forgot-password form",
                   [this](SdlGlRender& app) { Click(app, loginWindowState().forgotButton); },
                   [](SdlGlRender&) {
                     return sessionContext().formMode.load() == LoginFormMode::ForgotPassword &&
                            sessionContext().state.load() == SessionState::Connected;
                   }});
  // The success text of the other form stays 7 s after it was shown, with
  // the fields locked.
  steps.push_back({"the earlier success text goes", [](SdlGlRender&) { shownAtShift += 8; },
                   [](SdlGlRender&) { return !loginWindowState().accountMessage.has_value(); }});
  // Three different causes: an unknown name, an address whose domain has no dot, and a well-formed
  // address that belongs to another name.
  for (const FormRow& row :
       {FormRow{1, "nobody", "nobody@dev.invalid", "No such account."},
        FormRow{1, "bob", "bob@dev", "This email address is not valid."},
        FormRow{1, "bob", "ann@dev.invalid", "This email address does not match."}}) {
    AddRow(steps, row);
  }
  AddRow(steps, FormRow{1, "bob", "bob@dev.invalid", "Sent a new password to your email address."});
  // Without the wait the text is still showing when the screenshot is taken.
  steps.pop_back();
  steps.push_back({"screenshot of the new password",
                   [this](SdlGlRender&) { Capture("new_password_sent.png"); }});
  // EXPECT and not ASSERT, so that a failed run still goes on to put the seconds source back.
  EXPECT_EQ(RunProgram(steps), 0);
  setLoginSecondsSource(nullptr);

  // The server made the account and mailed both passwords.
  std::vector<DevMail> mails;
  // The list is filled by reference inside the call, so the check below relies on the lambda
  // having run when call returns.
  m_server->call([&] { mails = m_accounts->mails(); });
  // Only the two accepted rows may send mail; the ten refused ones must not. ASSERT stops here
  // before a shorter list is indexed.
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].name, "dora");
  EXPECT_EQ(mails[1].name, "bob");
}

}  // namespace
}  // namespace program_test
