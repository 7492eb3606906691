// Universe connection and login.
//
// Sections:
//   login message
//   universe attribute tags
//   ConnectUniverse
//   Login
//   login reply
//   universe attributes
//   citizen, result and ejection replies
//   routes                              the plain replies as table rows
#include "client/universe_login.h"

#include <openssl/crypto.h>

#include <array>

#include <algorithm>
#include <cstring>
#include <string>

#include "client/client_instance.h"
#include "client/name_checks.h"
#include "client/record_reader.h"
#include "client/records_routes.h"
#include "net/message_types.h"
#include "net/record_tags.h"

namespace universe_login {

// ---- login message ----------------------------------------------------------

namespace {

// Copies of secrets made here are wiped on every way out.
class WipedDigest {
 public:
  // The zero fill is part of the protocol data, not just tidiness: a login without a password
  // sends these bytes as they are.
  WipedDigest() { m_bytes.fill(0); }
  // OPENSSL_cleanse is used because a plain memset on memory about to die may be removed by the
  // optimizer.
  ~WipedDigest() { OPENSSL_cleanse(m_bytes.data(), m_bytes.size()); }
  // Without copies there is exactly one buffer per object for the destructor to wipe.
  WipedDigest(const WipedDigest&) = delete;
  WipedDigest& operator=(const WipedDigest&) = delete;
  uint8_t* data() { return m_bytes.data(); }
  size_t size() const { return m_bytes.size(); }

 private:
  MD5::Digest m_bytes;
};

// The test for empty comes first because front() on an empty view is undefined.
bool IsTouristName(std::string_view name) {
  return !name.empty() && name.front() == '"';
}

}  // namespace

// Returns 0 with a complete message, or a reason with a message that is only partly filled and
// must not be sent. It can also change the attributes: leading stars are removed from
// QV_LOGIN_NAME for good. With an empty name the message holds no digests and no privilege, only
// the client values and the login strings.
int32_t BuildLoginMessage(AttributeTable& attributes, int32_t clientNumber, int32_t clientId,
                          ProtocolMessage& out) {
  out.Clear();
  out.SetHeader(MSG_LOGIN, 0, kClientProtocolVersion);
  out.AddInt(TAG_CLIENT_NUMBER, clientNumber);
  out.AddInt(TAG_CLIENT_VALUE_67, kLoginValue67);

  // A view into the attribute's own text, so it has to be fetched again whenever QV_LOGIN_NAME is
  // set.
  std::string_view name = attributes.GetString(QV_LOGIN_NAME);
  if (!name.empty()) {
    const char* password = attributes.GetString(QV_LOGIN_PASSWORD);
    // Declared ahead of both branches, so a tourist, who never gets a digest computed, still sends
    // 16 zero bytes.
    WipedDigest passwordDigest;
    if (IsTouristName(name)) {
      // The second argument selects the kind of name to check: 1 for a tourist, 0 for the names in
      // the other branch.
      const int32_t checked = qv_name_check(attributes.GetString(QV_LOGIN_NAME), 1);
      if (checked != 0) return checked;
      // A tourist has no account, so a password can only be a mistake that
      // would otherwise travel to the server.
      if (password[0] != '\0') return -1;
    } else {
      // Strips the whole run of leading stars. For **Bob the first other character is at index 2
      // and Bob remains; a name made of stars alone gives npos and becomes empty, which the name
      // check below then judges.
      if (name.front() == '*') {
        const size_t stars = name.find_first_not_of('*');
        // An own copy, because name points into the very text that SetString is about to replace.
        const std::string rest(stars == std::string_view::npos ? std::string_view()
                                                               : name.substr(stars));
        attributes.SetString(QV_LOGIN_NAME, rest);
        // The old view refers to the replaced text; the login digest further down must be made
        // from the new one.
        name = attributes.GetString(QV_LOGIN_NAME);
      }
      const int32_t nameChecked = qv_name_check(attributes.GetString(QV_LOGIN_NAME), 0);
      if (nameChecked != 0) return nameChecked;
      const int32_t passwordChecked = qv_password_check(password);
      if (passwordChecked != 0) return passwordChecked;
      // An empty password leaves the 16 zero bytes.
      qv_password_digest(password, passwordDigest.data());
    }
    out.AddData(TAG_PASSWORD_DIGEST, passwordDigest.data(), passwordDigest.size());

    const int32_t privilegeNumber = attributes.GetInt(QV_LOGIN_PRIVILEGE_NUMBER);
    const char* privilegePassword = attributes.GetString(QV_LOGIN_PRIVILEGE_PASSWORD);
    // Number and password count only as a pair. If either is missing, the login goes out without
    // privilege records and no reason is returned.
    if (privilegeNumber != 0 && privilegePassword[0] != '\0') {
      const int32_t checked = qv_privilege_password_check(privilegePassword);
      if (checked != 0) return checked;
      // Lives only in this block, so it is wiped as soon as its bytes have been handed to the
      // message.
      WipedDigest privilegeDigest;
      qv_password_digest(privilegePassword, privilegeDigest.data());
      out.AddInt(TAG_LOGIN_PRIVILEGE_NUMBER, privilegeNumber);
      out.AddData(TAG_PRIVILEGE_DIGEST, privilegeDigest.data(), privilegeDigest.size());
    }

    const char* secPassword = attributes.GetString(QV_CITIZEN_SEC_PASSWORD);
    if (secPassword[0] != '\0') out.AddString(TAG_CITIZEN_SEC_PASSWORD, secPassword);

    // Made from the name after the stars were removed, the same text that goes out as
    // TAG_LOGIN_NAME below; the two must not drift apart.
    const MD5::Digest loginDigest = login_checks::LoginDigest(clientNumber, name);
    out.AddData(TAG_LOGIN_DIGEST, loginDigest.data(), loginDigest.size());
  }

  out.AddInt(TAG_CLIENT_VALUE_211, kLoginValue211);
  out.AddString(TAG_LOGIN_NAME, attributes.GetString(QV_LOGIN_NAME));
  out.AddString(TAG_LOGIN_EMAIL, attributes.GetString(QV_LOGIN_EMAIL));
  out.AddString(TAG_LOGIN_APPLICATION, attributes.GetString(QV_LOGIN_APPLICATION));
  // An id of 0 stands for none, and its record is left out.
  if (clientId != 0) out.AddInt(TAG_CLIENT_ID, clientId);
  return 0;
}

// ---- universe attribute tags ------------------------------------------------

namespace {

// Index is the tag; -1 marks the ignored tags 19 to 21.
constexpr int32_t kUniverseTagAttributes[kMaxUniverseAttributeTag + 1] = {
    QV_UNIVERSE_ALLOW_TOURISTS,           // 0
    QV_UNIVERSE_ANNUAL_CHARGE,            // 1
    QV_UNIVERSE_BROWSER_BETA,             // 2
    QV_UNIVERSE_BROWSER_MINIMUM,          // 3
    QV_UNIVERSE_BROWSER_RELEASE,          // 4
    QV_UNIVERSE_BUILD_NUMBER,             // 5
    QV_UNIVERSE_CITIZEN_CHANGES_ALLOWED,  // 6
    QV_UNIVERSE_MONTHLY_CHARGE,           // 7
    QV_UNIVERSE_REGISTER_METHOD,          // 8
    QV_UNIVERSE_REGISTRATION_REQUIRED,    // 9
    QV_UNIVERSE_SEARCH_URL,               // 10
    QV_UNIVERSE_TIME,                     // 11
    QV_UNIVERSE_WELCOME_MESSAGE,          // 12
    QV_UNIVERSE_WORLD_BETA,               // 13
    QV_UNIVERSE_WORLD_MINIMUM,            // 14
    QV_UNIVERSE_WORLD_RELEASE,            // 15
    QV_UNIVERSE_WORLD_START,              // 16
    QV_UNIVERSE_USER_LIST_ENABLED,        // 17
    QV_UNIVERSE_NOTEPAD_URL,              // 18
    -1,                                   // 19
    -1,                                   // 20
    -1,                                   // 21
    QV_UNIVERSE_CAV_PATH,                 // 22
    QV_UNIVERSE_CAV_PATH2,                // 23
    QV_UNIVERSE_OBJECT_REFRESH,           // 24
    QV_UNIVERSE_OBJECT_PASSWORD,          // 25
    QV_UNIVERSE_ALLOW_TOURISTS_CAV,       // 26
    QV_UNIVERSE_ALLOW_BOTS_CAV,           // 27
    QV_UNIVERSE_PER_CITIZEN_CAV,          // 28
    QV_UNIVERSE_NAME,                     // 29
    QV_UNIVERSE_EXPIRATION_DATE,          // 30
    QV_UNIVERSE_IMMIGRATION,              // 31
    QV_UNIVERSE_BUY_CREDITS_URL,          // 32
    QV_UNIVERSE_IMMIGRATE_URL,            // 33
};

// The 34 tags 0 to 33 less the three ignored ones leave 31 attributes. The 3 must match the number
// of -1 entries: with one more of them the list would end in a stray 0, which is then treated as
// an attribute index, and with one fewer the write past the end stops the build, since the list is
// computed at compile time.
constexpr auto kUniverseAttributeList = [] {
  std::array<int32_t, kMaxUniverseAttributeTag + 1 - 3> list{};
  size_t n = 0;
  for (int32_t attribute : kUniverseTagAttributes) {
    if (attribute >= 0) list[n++] = attribute;
  }
  return list;
}();

// Cut of a text value set from a server record: the common 767 characters,
// or 3002 for a long-string attribute.
std::string_view CutForAttribute(int32_t attribute, std::string_view text) {
  const size_t cap = AttributeTable::IsType(attribute, AttributeType::LongString)
                         ? records::kLongStringCap
                         : records::kStringCap;
  // The result views the caller's text and must not outlive it. A text of 800 characters is cut to
  // 767 for a plain string attribute and stays whole for a long-string one.
  return text.size() > cap ? text.substr(0, cap) : text;
}

}  // namespace

// The tag is unsigned, so one comparison covers the table's range. A tag beyond the table and an
// ignored tag both give -1, and callers need only test for a negative value.
int32_t UniverseAttributeOfTag(uint32_t tag) {
  return tag <= kMaxUniverseAttributeTag ? kUniverseTagAttributes[tag] : -1;
}

std::span<const int32_t> UniverseAttributes() {
  return kUniverseAttributeList;
}

// Gives each listed attribute the empty value of its type, so that one the server leaves out does
// not keep what an earlier message set. Types not named in the chain, bool among them, are set as
// integers.
void ResetUniverseAttributes(AttributeTable& attributes) {
  for (int32_t attribute : kUniverseAttributeList) {
    // Both types hold bytes with a length and therefore take SetData, not SetString.
    if (AttributeTable::IsType(attribute, AttributeType::ObjectPassword) ||
        AttributeTable::IsType(attribute, AttributeType::Binary)) {
      attributes.SetData(attribute, nullptr, 0);
    } else if (AttributeTable::IsType(attribute, AttributeType::String) ||
               AttributeTable::IsType(attribute, AttributeType::LongString)) {
      attributes.SetString(attribute, "");
    } else if (AttributeTable::IsType(attribute, AttributeType::Float)) {
      attributes.SetFloat(attribute, 0.0f);
    } else {
      attributes.SetInt(attribute, 0);
    }
  }
  // SetInt stores 1 for a bool attribute.
  attributes.SetInt(QV_UNIVERSE_OBJECT_REFRESH, kUniverseObjectRefreshDefault);
}

// Overwrites the characters where they are; the attribute itself stays set and reads as an empty
// string afterwards. An attribute without a string is left alone.
void WipeStringAttribute(AttributeTable& attributes, int32_t index) {
  if (!attributes.HasString(index)) return;
  // The text is the attribute's own heap copy; only its characters are
  // overwritten, never past its terminator.
  char* text = const_cast<char*>(attributes.GetString(index));
  // Measured before the wipe, because afterwards the first byte is a terminator and the length
  // would be 0.
  const size_t length = std::strlen(text);
  if (length > 0) OPENSSL_cleanse(text, length);
}

}  // namespace universe_login

using namespace universe_login;

// ---- ConnectUniverse --------------------------------------------------------

namespace {

// Blocking logins in progress, innermost first; each frame receives the
// reason of the login reply of its instance (the handler clears the stored
// universe reason after the callback step). Guarded by qv_api_mutex.
struct LoginWait {
  // HandleLoginReply fills only the frames of its own instance.
  ClientInstance* instance = nullptr;
  // Meaningful only once arrived is set.
  int32_t reason = 0;
  // Tells a reply with reason 0 from no reply at all.
  bool arrived = false;
  // The wait that was already in progress when this one began, for example when a callback run
  // during the first wait logs in again.
  LoginWait* outer = nullptr;
};
// Points to frames on the stack of Login, so each must be taken off the list before its call
// returns.
LoginWait* loginWaits = nullptr;

}  // namespace

// Without a create callback nobody could be told the outcome later, so the call waits for it.
int32_t ClientInstance::ConnectUniverse(uint32_t ipv4, uint16_t port) {
  return ConnectUniverse(ipv4, port, !HasCallback(QV_CALLBACK_CREATE));
}

// Drops all three connections listed here and starts the universe connection anew. With wait the
// call returns 0 only when the connection is up and keyed; without it, 0 says no more than that
// connecting has begun.
int32_t ClientInstance::ConnectUniverse(uint32_t ipv4, uint16_t port, bool wait) {
  ResetConnection(voipcast, voipcastBook);
  voipcastRetry = 0;
  ResetConnection(xfer, xferBook);
  ResetConnection(universe, universeBook);
  recoveryDeadline = 0;
  createState = 2;

  universeAddress = ipv4;
  universePort = port;
  // Connect failed before any waiting. The stored reason says that the connection is lost, while
  // caller and callback get QV_REASON_SERVER_UNAVAILABLE.
  if (universe.Connect(ipv4, port) != 0) {
    // No socket or no connect to start: there is no server to talk to, as
    // far as the caller can do anything about it.
    universe.Disconnect();
    createState = 0;
    universeBook.lastReason = QV_REASON_CONNECTION_LOST;
    recoveryDeadline = Now() + client_timing::kUniverseRetry;
    // Fired after the state is complete, because the callback may connect again and later writes
    // here would spoil that attempt.
    FireCallback(QV_CALLBACK_CREATE, QV_REASON_SERVER_UNAVAILABLE);
    return QV_REASON_SERVER_UNAVAILABLE;
  }

  if (!wait) {
    // The create time-out and the silence check of the poll loop count from
    // here.
    universeBook.lastReceive = Now();
    return 0;
  }

  // The common way out of a failed wait: it stores the lost connection and a retry time, then
  // returns the caller's own reason unchanged.
  const auto fail = [this](int32_t result) {
    universeBook.lastReason = QV_REASON_CONNECTION_LOST;
    recoveryDeadline = Now() + client_timing::kUniverseRetry;
    return result;
  };
  // Armed before the TCP wait: a server that answers at once sends its key
  // exchange inside the poll that completes the connect.
  ArmedReply sessionKey(*this, ConnectionKind::Universe, MSG_SESSION_KEY);
  // Without blockingConnect the wait for the session key below is the only wait.
  if (blockingConnect) {
    if (destroyed) return fail(QV_REASON_NO_INSTANCE);
    const int32_t up = AwaitConnection(ConnectionKind::Universe, client_timing::kConnectWaitMs);
    if (up != 0) {
      createState = 0;
      return fail(up);
    }
  }
  const int32_t keyed = AwaitReply(sessionKey);
  if (keyed != 0) return fail(keyed);
  // Waiting runs the poll loop and with it callbacks, which may have destroyed the instance even
  // though the key arrived.
  if (destroyed) return fail(QV_REASON_NO_INSTANCE);
  // The server's session key arrived but did not key the connection: the
  // handshake failed, which must not read as a working connection.
  if (!universe.isSecured()) return fail(QV_REASON_ENCRYPTION_FAILED);
  return 0;
}

// ---- Login ------------------------------------------------------------------

int32_t ClientInstance::Login() {
  // A TCP connection alone is not enough: the session key must be in place before the login
  // message may go out.
  if (universe.state() != SockState::Connected || !universe.isSecured()) {
    return QV_REASON_NOT_CONNECTED;
  }
  // Runs before the message is built, so the world has already been left even if the name or
  // password is then refused. The rights and the hash below are cleared so that nothing from an
  // earlier login shows through.
  Leave(true);
  attributes.SetInt(QV_CITRIGHT_TYPES, 0);
  attributes.SetString(QV_CITIZEN_HASH, "");

  ProtocolMessage message;
  const int32_t built = BuildLoginMessage(attributes, clientNumber, clientId, message);
  if (built != 0) return built;
  // A login that never left must not look like one under way.
  if (const int32_t sent = ReasonOfSend(universe.Send(message))) return sent;
  // With a callback the call ends here, and 0 means sent, not accepted; HandleLoginReply reports
  // the outcome.
  if (HasCallback(QV_CALLBACK_LOGIN)) return 0;

  if (destroyed) return QV_REASON_NO_INSTANCE;
  if (universe.state() != SockState::Connected) {
    universeBook.lastReason = QV_REASON_NOT_CONNECTED;
    return QV_REASON_NOT_CONNECTED;
  }
  // Put on the list before waiting, since HandleLoginReply runs inside AwaitReply and looks for
  // the frame there.
  LoginWait frame;
  frame.instance = this;
  frame.outer = loginWaits;
  loginWaits = &frame;
  const int32_t waited = AwaitReply(ConnectionKind::Universe, MSG_LOGIN);
  // Taken off on success and failure alike, before any return below; otherwise the list would keep
  // pointing into a finished stack frame.
  loginWaits = frame.outer;

  if (destroyed) return QV_REASON_NO_INSTANCE;
  // If the server refuses the login, the handler puts its reason into the frame and then sets the
  // stored reason to 0. Returning the stored one would make the refusal look like a success.
  if (waited == 0 && frame.arrived) return frame.reason;
  // Reached when no reply was recorded. An instance that is still logged in keeps its state.
  if (!universe.loggedIn()) Leave(false);
  if (waited == 0) return universeBook.lastReason;
  // Only a lost connection changes the stored reason; any other failed wait is just returned.
  if (waited == QV_REASON_NOT_CONNECTED) universeBook.lastReason = QV_REASON_NOT_CONNECTED;
  return waited;
}

// ---- login reply ------------------------------------------------------------

namespace {

const records::FieldSpec kLoginReplyFields[] = {
    records::IntField(TAG_CITIZEN_NUMBER, QV_CITIZEN_NUMBER),
    records::IntField(TAG_CITIZEN_BETA, QV_CITIZEN_BETA),
    records::IntField(TAG_CITIZEN_TRIAL, QV_CITIZEN_TRIAL),
    records::IntField(TAG_CITIZEN_TIME_LEFT, QV_CITIZEN_TIME_LEFT),
    records::IntField(TAG_CITIZEN_PRIVACY, QV_CITIZEN_PRIVACY),
    records::StringField(TAG_CITIZEN_NAME, QV_CITIZEN_NAME),
    records::StringField(TAG_LOGIN_PRIVILEGE_NAME, QV_LOGIN_PRIVILEGE_NAME),
    records::IntField(TAG_CITIZEN_PAV_ENABLED, QV_CITIZEN_PAV_ENABLED),
    records::IntField(TAG_CITIZEN_CAV_ENABLED, QV_CITIZEN_CAV_ENABLED),
    records::IntField(TAG_CITIZEN_PWD_EXP, QV_CITIZEN_PWD_EXP),
    records::StringField(TAG_CITIZEN_HASH, QV_CITIZEN_HASH),
};

// An empty path rules out custom avatars for citizens, tourists and bots alike, whatever their own
// flags say.
bool CavPathSet(const AttributeTable& attributes) {
  return attributes.GetString(QV_UNIVERSE_CAV_PATH)[0] != '\0';
}

}  // namespace

// Takes over the new session, reports the reason to the callback and to blocked Login calls, and
// only then acts on it by leaving or entering a world. That order lets the callback see the
// finished login state and the stored reason.
void ClientInstance::HandleLoginReply(const ProtocolMessage& message) {
  UniverseLoginState& login = universe.loginState();
  login.touristForm = false;
  login.botForm = false;
  login.citizenForm = false;
  login.customAvatarsAllowed = false;
  const int32_t reason = message.GetInt(TAG_REASON);
  universeBook.lastReason = reason;

  const std::optional<int32_t> session = message.FindInt(TAG_SESSION_NUMBER);
  // A repeat needs an existing login, the same session number and one of the two relogin reasons.
  // It must not reset the list iterators or enter the world a second time. Testing session first
  // also guards the dereference.
  const bool repeat = universe.loggedIn() && session && *session == login.sessionNumber &&
                      (reason == kReasonRelogin3 || reason == kReasonRelogin13);
  if (!repeat) {
    ReadFields(ConnectionKind::Universe, message, kLoginReplyFields);
    // The reason row is not in the table: the stored reason stays the one
    // read above.
    const char first = attributes.GetString(QV_CITIZEN_NAME)[0];
    // The first character of the name decides: a double quote means tourist, an opening bracket
    // means bot, and anything else is a citizen. An empty name yields the terminator here and so
    // counts as a citizen.
    login.touristForm = first == '"';
    login.botForm = first == '[';
    login.citizenForm = !login.touristForm && !login.botForm;
    // Each form has its own switch: the citizen's comes with this reply, those of tourists and
    // bots come from the universe attributes. HandleUniverseAttributes therefore works out the
    // latter two again when it runs.
    login.customAvatarsAllowed =
        CavPathSet(attributes) &&
        ((login.citizenForm && attributes.GetInt(QV_CITIZEN_CAV_ENABLED) != 0) ||
         (login.touristForm && attributes.GetInt(QV_UNIVERSE_ALLOW_TOURISTS_CAV) != 0) ||
         (login.botForm && attributes.GetInt(QV_UNIVERSE_ALLOW_BOTS_CAV) != 0));
    if (session) {
      login.sessionNumber = *session;
      login.citizenNumber = attributes.GetInt(QV_CITIZEN_NUMBER);
      // For these reasons the requested privilege was not granted. The attribute is zeroed before
      // it is copied, so the login state and the next login message both go without it.
      if (std::find(std::begin(kPrivilegeDropped), std::end(kPrivilegeDropped), reason) !=
          std::end(kPrivilegeDropped)) {
        attributes.SetInt(QV_LOGIN_PRIVILEGE_NUMBER, 0);
      }
      login.privilegeNumber = attributes.GetInt(QV_LOGIN_PRIVILEGE_NUMBER);
    } else {
      login.sessionNumber = 0;
      login.privilegeNumber = 0;
    }
    worldListIterator = 0;
    userListIterator = 0;
    // A missing session record and a session number of 0 both end as not logged in.
    universe.setLoggedIn(login.sessionNumber != 0);
  }

  FireCallback(QV_CALLBACK_LOGIN, reason);
  // Every waiting frame of this instance gets the reason, not just the innermost, because nested
  // logins may all be waiting for this one reply.
  for (LoginWait* wait = loginWaits; wait != nullptr; wait = wait->outer) {
    if (wait->instance != this) continue;
    wait->reason = reason;
    wait->arrived = true;
  }
  // Cleared after the callback, which may still want to read it.
  universeBook.lastReason = 0;
  // A repeated reply for the own session tells only the callback.
  if (repeat || destroyed) return;

  if (!universe.loggedIn()) {
    Leave(false);
    return;
  }
  if (!worldName.empty()) {
    // Copied because Enter works on the same instance and could change worldName while still
    // reading the name.
    const std::string name = worldName;
    Enter(name.c_str(), enterGlobal);
    // Entering can run callbacks or lose the connection, so the login is tested once more.
    if (!destroyed && !universe.loggedIn()) Leave(false);
  }
}

// ---- universe attributes ----------------------------------------------------

void ClientInstance::HandleUniverseAttributes(const ProtocolMessage& message) {
  ResetUniverseAttributes(attributes);
  for (const auto& record : message.Records()) {
    const int32_t attribute = UniverseAttributeOfTag(record->Tag());
    // Skips the ignored tags and tags beyond the table.
    if (attribute < 0) continue;
    if (record->Tag() == kUniverseObjectPasswordTag) {
      // Only a data record carries bytes; anything else empties it.
      if (record->WireType() == WIRE_DATA) {
        attributes.SetData(attribute, records::DataOf(record.get(), records::kDataCap));
      } else {
        attributes.SetData(attribute, nullptr, 0);
      }
      continue;
    }
    // Numbers travel as text too, and SetFromText converts them to the attribute's type. A record
    // of another wire type has no usable text and passes null instead.
    if (record->WireType() == WIRE_STRING) {
      attributes.SetFromText(attribute, CutForAttribute(attribute, record->AsString()));
    } else {
      attributes.SetFromText(attribute, static_cast<const char*>(nullptr));
    }
  }
  attributes.SetString(QV_UNIVERSE_NAME, "");

  UniverseLoginState& login = universe.loginState();
  // Tourists and bots depend on the universe switches just replaced, so their permission is worked
  // out again. A citizen keeps the value from the login reply, and before any login no form is set
  // and the result is false.
  if (!login.citizenForm) {
    login.customAvatarsAllowed =
        CavPathSet(attributes) &&
        ((login.touristForm && attributes.GetInt(QV_UNIVERSE_ALLOW_TOURISTS_CAV) != 0) ||
         (login.botForm && attributes.GetInt(QV_UNIVERSE_ALLOW_BOTS_CAV) != 0));
  }
  // Fired last, so the handler sees the complete new set.
  FireEvent(QV_EVENT_UNIVERSE_ATTRIBUTES);
}

// ---- citizen, result and ejection replies -----------------------------------

namespace {

using records::IntField;
using records::ReasonField;
using records::StringField;
using records::UnsignedByteField;

// The flags are read as unsigned bytes here, while the login reply reads several of the same tags
// as integers. QV_CITIZEN_SEC_PASSWORD is also what BuildLoginMessage sends, so a citizen record
// changes what the next login carries.
constexpr records::FieldSpec kCitizenAttributeFields[] = {
    ReasonField(),
    IntField(TAG_CITIZEN_NUMBER, QV_CITIZEN_NUMBER),
    StringField(TAG_CITIZEN_NAME, QV_CITIZEN_NAME),
    StringField(TAG_CITIZEN_URL, QV_CITIZEN_URL),
    StringField(TAG_CITIZEN_PASSWORD, QV_CITIZEN_PASSWORD),
    StringField(TAG_CITIZEN_SEC_PASSWORD, QV_CITIZEN_SEC_PASSWORD),
    StringField(TAG_CITIZEN_EMAIL, QV_CITIZEN_EMAIL),
    StringField(TAG_CITIZEN_COMMENT, QV_CITIZEN_COMMENT),
    StringField(TAG_CITIZEN_PRIVILEGE_PASSWORD, QV_CITIZEN_PRIVILEGE_PASSWORD),
    IntField(TAG_CITIZEN_IMMIGRATION_TIME, QV_CITIZEN_IMMIGRATION_TIME),
    IntField(TAG_CITIZEN_EXPIRATION_TIME, QV_CITIZEN_EXPIRATION_TIME),
    IntField(TAG_CITIZEN_PWD_EXP, QV_CITIZEN_PWD_EXP),
    IntField(TAG_CITIZEN_LAST_LOGIN, QV_CITIZEN_LAST_LOGIN),
    IntField(TAG_CITIZEN_TOTAL_TIME, QV_CITIZEN_TOTAL_TIME),
    IntField(TAG_ADDRESS, QV_CITIZEN_LAST_ADDRESS),
    IntField(TAG_CITIZEN_BOT_LIMIT, QV_CITIZEN_BOT_LIMIT),
    IntField(TAG_CITIZEN_PRIVACY, QV_CITIZEN_PRIVACY),
    IntField(TAG_CITIZEN_ONLINE_STATE, QV_CITIZEN_ONLINE_STATE),
    IntField(TAG_CITIZEN_SESSION, QV_CITIZEN_SESSION),
    UnsignedByteField(TAG_CITIZEN_BETA, QV_CITIZEN_BETA),
    UnsignedByteField(TAG_CITIZEN_ENABLED, QV_CITIZEN_ENABLED),
    UnsignedByteField(TAG_CITIZEN_TRIAL, QV_CITIZEN_TRIAL),
    UnsignedByteField(TAG_CITIZEN_PAV_ENABLED, QV_CITIZEN_PAV_ENABLED),
    UnsignedByteField(TAG_CITIZEN_CAV_ENABLED, QV_CITIZEN_CAV_ENABLED),
    StringField(TAG_CITIZEN_HASH, QV_CITIZEN_HASH),
};

// The citizen record's secrets: wiped in place before they are replaced.
constexpr int32_t kCitizenSecretAttributes[] = {
    QV_CITIZEN_PASSWORD,
    QV_CITIZEN_SEC_PASSWORD,
    QV_CITIZEN_PRIVILEGE_PASSWORD,
};

constexpr records::FieldSpec kCitizenResultFields[] = {
    ReasonField(), IntField(TAG_CITIZEN_NUMBER, QV_CITIZEN_NUMBER)};
// The number goes to an attribute of its own, which leaves QV_CITIZEN_NUMBER as it was.
constexpr records::FieldSpec kCitizenTitleFields[] = {
    ReasonField(),
    IntField(TAG_CITIZEN_NUMBER, QV_CITIZEN_TITLE_NUMBER),
    IntField(TAG_CITIZEN_TITLE_STARS, QV_CITIZEN_TITLE_STARS),
};
constexpr records::FieldSpec kRegisterResultFields[] = {
    ReasonField(), StringField(TAG_REGISTER_RESULT, QV_REGISTER_RESULT)};
constexpr records::FieldSpec kUniverseEjectionFields[] = {
    ReasonField(),
    IntField(TAG_EJECTION_ADDRESS, QV_EJECTION_ADDRESS),
    StringField(TAG_EJECTION_COMMENT, QV_EJECTION_COMMENT),
    IntField(TAG_EJECTION_CREATION_TIME, QV_EJECTION_CREATION_TIME),
    IntField(TAG_EJECTION_EXPIRATION_TIME, QV_EJECTION_EXPIRATION_TIME),
};
constexpr records::FieldSpec kUniverseEjectionResultFields[] = {
    ReasonField(), IntField(TAG_EJECTION_ADDRESS, QV_EJECTION_ADDRESS)};
// Like the universe ejection with a type added; result messages on the world connection name an
// ejection by type and address together.
constexpr records::FieldSpec kWorldEjectionFields[] = {
    ReasonField(),
    IntField(TAG_EJECTION_TYPE, QV_EJECTION_TYPE),
    IntField(TAG_EJECTION_ADDRESS, QV_EJECTION_ADDRESS),
    StringField(TAG_EJECTION_COMMENT, QV_EJECTION_COMMENT),
    IntField(TAG_EJECTION_CREATION_TIME, QV_EJECTION_CREATION_TIME),
    IntField(TAG_EJECTION_EXPIRATION_TIME, QV_EJECTION_EXPIRATION_TIME),
};
constexpr records::FieldSpec kWorldEjectionResultFields[] = {
    ReasonField(),
    IntField(TAG_EJECTION_TYPE, QV_EJECTION_TYPE),
    IntField(TAG_EJECTION_ADDRESS, QV_EJECTION_ADDRESS),
};

}  // namespace

// Passes the reason on, except for kReasonRenewWorld, which is an instruction to the client: the
// application sees it as success, and the world connection is renewed afterwards.
void ClientInstance::HandleCitizenResult(const ProtocolMessage& message) {
  const int32_t reason = ReadFields(ConnectionKind::Universe, message, kCitizenResultFields);
  if (reason != kReasonRenewWorld) {
    FireCallback(QV_CALLBACK_CITIZEN_RESULT, reason);
    return;
  }
  // Cleared before the callback, so that the stored reason agrees with the 0 it is given.
  universeBook.lastReason = 0;
  FireCallback(QV_CALLBACK_CITIZEN_RESULT, 0);
  if (destroyed) return;
  // Read from the message because the callback may have changed the attribute. Only the own
  // citizen's result, and only while in a world, leads to a renewal.
  const int32_t citizen = message.GetInt(TAG_CITIZEN_NUMBER);
  if (universe.loggedIn() && citizen == universe.loginState().citizenNumber && world.inWorld()) {
    // The server wants the own world connection renewed: the next poll
    // pass enters again.
    world.Disconnect();
    worldBook.lastReason = QV_REASON_CONNECTION_LOST;
    recoveryDeadline = Now();
  }
}

// Rights count only if both citizen and session number match the own login. For any other message
// the attribute becomes 0 instead of keeping older rights.
void ClientInstance::HandleCitizenRights(const ProtocolMessage& message) {
  const UniverseLoginState& login = universe.loginState();
  const bool own = universe.loggedIn() &&
                   message.GetInt(TAG_CITIZEN_NUMBER) == login.citizenNumber &&
                   message.GetInt(TAG_SESSION_NUMBER) == login.sessionNumber;
  attributes.SetInt(QV_CITRIGHT_TYPES, own ? message.GetInt(TAG_CITRIGHT_TYPES) : 0);
}

// ---- routes -----------------------------------------------------------------

namespace records {

namespace {

// The citizen record's secrets are wiped in place before they are replaced.
void CitizenAttributes(RecordHost& host, const RecordRoute& route, const ProtocolMessage& message) {
  // Has to come before RunPlain: once a string is replaced, its old characters are out of reach
  // and could stay behind in released memory.
  for (int32_t secret : kCitizenSecretAttributes) {
    universe_login::WipeStringAttribute(host.Attributes(), secret);
  }
  RunPlain(host, route, message);
}

constexpr ConnectionKind U = ConnectionKind::Universe;
constexpr ConnectionKind W = ConnectionKind::World;

// The two ejection messages exist on both connections under the same type, so only connection and
// type together pick the right row. The reason mode belongs to each row and differs even between
// similar replies. Replies with work left after their callback, such as HandleCitizenResult, are
// member functions instead.
constexpr RecordRoute kRoutes[] = {
    {U, MSG_CITIZEN_ATTRIBUTES, "HandleCitizenAttributes", kCitizenAttributeFields,
     CallbackSlot(QV_CALLBACK_CITIZEN_ATTRIBUTES, ReasonMode::Kept), false, CitizenAttributes},
    {U, MSG_EJECTION, "HandleUniverseEjection", kUniverseEjectionFields,
     CallbackSlot(QV_CALLBACK_UNIVERSE_EJECTION, ReasonMode::ResetBefore), false, nullptr},
    {U, MSG_EJECTION_RESULT, "HandleUniverseEjectionResult", kUniverseEjectionResultFields,
     CallbackSlot(QV_CALLBACK_UNIVERSE_EJECTION_RESULT, ReasonMode::ResetBefore), false, nullptr},
    {U, MSG_RESULT_122, "HandleUniverseResult122", kReasonOnly,
     CallbackSlot(QV_CALLBACK_RESULT_122, ReasonMode::Kept), false, nullptr},
    {U, MSG_RESULT_156, "HandleUniverseResult156", kReasonOnly,
     CallbackSlot(QV_CALLBACK_RESULT_156, ReasonMode::Kept), false, nullptr},
    {U, MSG_REGISTER_RESULT, "HandleRegisterResult", kRegisterResultFields,
     CallbackSlot(QV_CALLBACK_REGISTER_RESULT, ReasonMode::ResetBefore), false, nullptr},
    {U, MSG_CITIZEN_TITLE, "HandleCitizenTitle", kCitizenTitleFields,
     CallbackSlot(QV_CALLBACK_CITIZEN_TITLE, ReasonMode::Restored), false, nullptr},
    {W, MSG_EJECTION, "HandleWorldEjection", kWorldEjectionFields,
     CallbackSlot(QV_CALLBACK_WORLD_EJECTION, ReasonMode::ResetBefore), false, nullptr},
    {W, MSG_EJECTION_RESULT, "HandleWorldEjectionResult", kWorldEjectionResultFields,
     CallbackSlot(QV_CALLBACK_WORLD_EJECTION_RESULT, ReasonMode::ResetBefore), false, nullptr},
};

}  // namespace

// Views the static table, so the span never goes stale.
std::span<const RecordRoute> LoginRoutes() {
  return kRoutes;
}

}  // namespace records
