// The virtual operations of the socket layer, the protocol connection, its
// owner interface, the message and the error sink sit in fixed places of
// their tables: a destructor or an operation declared out of order moves
// every slot behind it.
//
// Read through pointers to member functions: in the Itanium C++ ABI of x86-64
// such a pointer to a virtual function holds 1 + its byte offset in the
// table. Other ABIs store it differently, so the checks run on x86-64 only.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "net/connection_owner.h"
#include "net/error_sink.h"
#include "net/protocol_connection.h"
#include "net/protocol_message.h"

namespace {

template <typename MemberFunction>
long slotOf(MemberFunction member) {
  static_assert(sizeof(MemberFunction) == 2 * sizeof(std::ptrdiff_t));
  std::ptrdiff_t raw[2];
  std::memcpy(raw, &member, sizeof raw);
  if ((raw[0] & 1) == 0) return -1;  // not a virtual function
  return static_cast<long>((raw[0] - 1) / static_cast<std::ptrdiff_t>(sizeof(void*)));
}

struct Slot {
  const char* name;
  long expected;
  long actual;
};

void expectSlots(const std::vector<Slot>& slots) {
#if defined(__x86_64__) && defined(__GXX_ABI_VERSION)
  for (const Slot& slot : slots) EXPECT_EQ(slot.actual, slot.expected) << slot.name;
#else
  (void)slots;
  GTEST_SKIP() << "table slots are read through the x86-64 Itanium ABI";
#endif
}

// Names the protected operations through a derived class, as the concrete
// connections do.
struct ConnectionSlots : ProtocolConnection {
  static std::vector<Slot> table() {
    return {
        {"SOCK::OnReadable", 0, slotOf(&ConnectionSlots::OnReadable)},
        {"SOCK::OnRecv", 1, slotOf(&ConnectionSlots::OnRecv)},
        {"SOCK::OnDisconnect", 2, slotOf(&ConnectionSlots::OnDisconnect)},
        {"SOCK::OnError", 3, slotOf(&ConnectionSlots::OnError)},
        {"SOCK::OnConnect", 4, slotOf(&ConnectionSlots::OnConnect)},
        {"SOCK::OnErrorText", 5, slotOf(&ConnectionSlots::OnErrorText)},
        {"HandleReadable", 6, slotOf(&ConnectionSlots::HandleReadable)},
        {"HandleData", 7, slotOf(&ConnectionSlots::HandleData)},
        {"HandleDisconnect", 8, slotOf(&ConnectionSlots::HandleDisconnect)},
        {"HandleConnected", 9, slotOf(&ConnectionSlots::HandleConnected)},
        {"Trace", 10, slotOf(&ConnectionSlots::Trace)},
        {"OnSocketReadable", 11, slotOf(&ConnectionSlots::OnSocketReadable)},
        {"Receive", 12, slotOf(&ConnectionSlots::Receive)},
        {"OnDisconnected", 13, slotOf(&ConnectionSlots::OnDisconnected)},
        {"OnConnected", 14, slotOf(&ConnectionSlots::OnConnected)},
        {"TraceLocked", 15, slotOf(&ConnectionSlots::TraceLocked)},
        {"OnMessage", 16, slotOf(&ConnectionSlots::OnMessage)},
        {"OnTrace", 17, slotOf(&ConnectionSlots::OnTrace)},
        {"Drain", 18, slotOf(&ConnectionSlots::Drain)},
    };
  }
};

TEST(VirtualSlots, ProtocolConnectionOperationsInTheirSlots) {
  expectSlots(ConnectionSlots::table());
}

TEST(VirtualSlots, ConnectionOwnerHasItsThirteenOperationsFirst) {
  expectSlots({
      {"OnUniverseMessage", 0, slotOf(&ConnectionOwner::OnUniverseMessage)},
      {"OnUniverseConnected", 1, slotOf(&ConnectionOwner::OnUniverseConnected)},
      {"OnUniverseDisconnected", 2, slotOf(&ConnectionOwner::OnUniverseDisconnected)},
      {"OnWorldMessage", 3, slotOf(&ConnectionOwner::OnWorldMessage)},
      {"OnWorldConnected", 4, slotOf(&ConnectionOwner::OnWorldConnected)},
      {"OnWorldDisconnected", 5, slotOf(&ConnectionOwner::OnWorldDisconnected)},
      {"OnXferMessage", 6, slotOf(&ConnectionOwner::OnXferMessage)},
      {"OnXferConnected", 7, slotOf(&ConnectionOwner::OnXferConnected)},
      {"OnXferDisconnected", 8, slotOf(&ConnectionOwner::OnXferDisconnected)},
      {"OnVoipcastMessage", 9, slotOf(&ConnectionOwner::OnVoipcastMessage)},
      {"OnVoipcastConnected", 10, slotOf(&ConnectionOwner::OnVoipcastConnected)},
      {"OnVoipcastDisconnected", 11, slotOf(&ConnectionOwner::OnVoipcastDisconnected)},
      {"OnTrace", 12, slotOf(&ConnectionOwner::OnTrace)},
  });
}

TEST(VirtualSlots, ProtocolMessageHasClearSerializeSetHeaderFirst) {
  expectSlots({
      {"Clear", 0, slotOf(&ProtocolMessage::Clear)},
      {"Serialize", 1, slotOf(&ProtocolMessage::Serialize)},
      {"SetHeader", 2, slotOf(&ProtocolMessage::SetHeader)},
  });
}

TEST(VirtualSlots, ErrorSinkReportIsItsFirstOperation) {
  expectSlots({{"Report", 0, slotOf(&ErrorSink::Report)}});
}

}  // namespace
