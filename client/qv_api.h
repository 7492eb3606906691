// The public interface of the client library.
//
// Plain functions over one process-wide state: every call acts on the
// current instance (qv_current_instance, client/client_instance.h). The
// library has no thread; qv_poll, called again and again by the application,
// reads the servers and calls the registered event and callback handlers.
//
// Threads and locks: every function takes qv_api_mutex for its whole run.
// The lock is recursive, so a handler (which runs inside qv_poll or inside a
// blocking request, with the lock held) may call any function here. Lock
// order: qv_api_mutex, then a connection's protocol mutex, then its socket
// mutex; qv_api_mutex also comes before the channel send lock.
//
// Results: functions returning int give a QV_REASON_* code (0 is success),
// QV_REASON_NOT_INITIALIZED before qv_init and QV_REASON_NO_INSTANCE without
// a current instance, unless their comment says otherwise.
//
// Requests with a callback slot (create 0, login 1, enter 2, world list 9)
// return at once when that slot holds a handler and report through it;
// with the slot empty they block for the reply, polling the connection in
// 3 ms steps for at most about 10 s (QV_REASON_WAIT_FAILED on time-out).
#pragma once

#include <cstdint>
#include <mutex>

#include "client/attribute_names.h"
#include "client/qv_reasons.h"

// An event handler (QV_EVENT_*): something the server pushed.
using QvEventHandler = void (*)();
// A callback handler (QV_CALLBACK_*): the result of a request, with its reason.
using QvCallbackHandler = void (*)(int32_t reason);

// The one lock of the library, recursive, created on first use. The
// application and the collab channel take it around attribute reads and
// their own message sends.
std::recursive_mutex& qv_api_mutex();

// ---- library and instances --------------------------------------------------

// Starts the library (after a qv_shutdown of whatever ran before).
void qv_init();
// Deletes every instance and stops the library. Safe inside a handler: the
// instances whose code is on the stack are freed when the outermost library
// call returns.
void qv_shutdown();
// Creates an instance, makes it current and starts its universe connect to
// host:port. QV_REASON_RESOLVE_FAILED when the host does not resolve and
// QV_REASON_ENCRYPTION_FAILED when the key-wrapping key setting
// (QV_KEY_WRAP_KEY) is refused, which is named on the library's error sink;
// the current instance is then unchanged. Otherwise the connect's result:
// QV_REASON_SERVER_UNAVAILABLE when the connect cannot start or, in the
// blocking form, the server refuses it (at once, not after the wait).
int32_t qv_instance_create(const char* host, int32_t port);
// Marks the current instance destroyed (connections down, no handler runs
// for it again) and makes the last other live instance current. It is freed
// by a later qv_poll, qv_instance_create or qv_shutdown.
void qv_instance_destroy();

// Slots 0 to 67; others are ignored. Applies to every instance and to the
// ones created later; sets the interest mask sent to the world server.
void qv_event_set(int32_t slot, QvEventHandler handler);
// Slots 0 to 57; others are ignored.
void qv_callback_set(int32_t slot, QvCallbackHandler handler);

// ---- attributes (QV_* indices of client/attribute_names.h) ------------------

// An int or bool attribute; 0 for other types, an unset value, an index
// outside 0 to 627, before qv_init and without an instance.
int32_t qv_get_int(int32_t index);
// Like qv_get_int, but QV_REASON_NOT_INITIALIZED (444) before qv_init and
// QV_REASON_NO_INSTANCE (445) without an instance. Those are non-zero, so
// test the result with == 1, never as a truth value.
int32_t qv_get_bool(int32_t index);
// A string or long-string attribute; "" otherwise and on every error. The
// text stays valid until the attribute is next set.
const char* qv_get_string(int32_t index);
// Writable int attributes take the value, bool ones 0 or 1; read-only
// attributes and other types are left alone. Reports nothing.
void qv_set_int(int32_t index, int32_t value);
// Writable string attributes take a text shorter than 256 characters,
// long-string ones at most 1000; null stores "". Anything else changes
// nothing. Reports nothing.
void qv_set_string(int32_t index, const char* text);

// ---- poll -------------------------------------------------------------------

// One pass over every live instance: reads and dispatches, keep-alives,
// silence drops, the create time-out and automatic recovery. Returns at once
// when called from inside a pass.
void qv_poll();

// ---- universe and login -----------------------------------------------------

int32_t qv_login();
// Writes the 16-byte password digest; a null, empty or over-254-byte text
// leaves out untouched.
void qv_password_digest(const char* text, uint8_t out[16]);
// Pure checks (no lock, no instance): 0 or a QV_REASON_NAME_* /
// QV_REASON_*PASSWORD* code.
int32_t qv_name_check(const char* name, int32_t tourist);
int32_t qv_password_check(const char* password);
int32_t qv_privilege_password_check(const char* password);
// Gateway mode is not supported: always QV_REASON_GATEWAY_RESOLVE_FAILED
// (or 444/445), gateway mode stays off.
int32_t qv_gateway_set(const char* host);

// ---- world ------------------------------------------------------------------

// Enters a world with the value of QV_ENTER_GLOBAL; a null or empty name
// leaves the world and gives QV_REASON_NO_WORLD_NAME.
int32_t qv_enter(const char* world);
// Leaves the world and forgets it.
int32_t qv_leave();
int32_t qv_state_send();
void qv_conference_mode_send(int32_t mode);

// ---- transfer, voice-cast and channel data ----------------------------------

void qv_voipcast_server_set(const char* host, int32_t port);
// 1 when a voice-cast server is set and its connection is logged in, else 0.
int32_t qv_voipcast_connected();
// The session number of a logged-in current instance, else 0.
int32_t qv_session_number();
// Up to four blobs in one channel-data message; a null pointer or a zero
// length leaves that blob out.
int32_t qv_voip_data_send(const void* data1, int32_t length1, const void* data2, int32_t length2,
                          const void* data3, int32_t length3, const void* data4, int32_t length4);
void qv_voip_rights_send(const char* text);

// ---- telegrams, contacts and lists ------------------------------------------

int32_t qv_telegram_get();
// QV_REASON_INVALID_RANGE unless 1 <= first <= last (as unsigned values).
int32_t qv_telegram_journal(int32_t first, int32_t last);
int32_t qv_contact_add(const char* name, int32_t options);
int32_t qv_contact_change(int32_t contact, int32_t options);
int32_t qv_contact_confirm(int32_t contact, int32_t answer);
void qv_contact_query(int32_t after);
void qv_world_list();
