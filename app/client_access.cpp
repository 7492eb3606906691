/*
 * Each helper rechecks the library's globals on every call, so a stopped library or a destroyed
 * instance yields null or false and callers need no checks of their own.
 */
#include "app/client_access.h"

#include "client/client_instance.h"

bool clientLibraryStarted() {
  return qv_initialized;
}

ClientInstance* liveCurrentInstance() {
  if (!qv_initialized) return nullptr;
  ClientInstance* instance = qv_current_instance;
  return instance != nullptr && !instance->destroyed ? instance : nullptr;
}

bool sendOnLoggedInUniverse(ProtocolMessage& message) {
  ClientInstance* instance = liveCurrentInstance();
  if (instance == nullptr || !instance->universe.loggedIn()) return false;
  ApiCallScope scope;
  instance->universe.Send(message);
  return true;
}
