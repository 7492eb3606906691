// Reads arbitrary bytes as protocol messages of either header form, one after
// another, as a connection's receive path does; every message read must write
// back and read again to the same records, its header must read alone to the
// same form and length, and it must read the same without the bytes after it.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "net/protocol_message.h"

namespace {

void CheckRoundTrip(ProtocolMessage& message) {
  // One buffer for the whole run: a fresh 393210 bytes per message would
  // cost more than the reading under test.
  static std::unique_ptr<uint8_t[]> wire(new uint8_t[ProtocolMessage::kMaxSize]);
  size_t length = 0;
  if (!message.Serialize(wire.get(), ProtocolMessage::kMaxSize, length)) return;
  ProtocolMessage again;
  size_t used = 0;
  if (again.Unserialize(wire.get(), length, used) != UnserializeResult::Ok) abort();
  if (used != length || again.Type() != message.Type() ||
      again.RecordCount() != message.RecordCount())
    abort();
  for (size_t i = 0; i < message.RecordCount(); ++i) {
    const MessageAttribute& a = message.Record(i);
    const MessageAttribute& b = again.Record(i);
    if (a.Tag() != b.Tag() || a.WireType() != b.WireType()) abort();
    auto da = a.AsData();
    auto db = b.AsData();
    if (da.size() != db.size() || (da.size() && memcmp(da.data(), db.data(), da.size()) != 0))
      abort();
  }
}

// A message reads the same whether or not bytes of the next one follow it:
// a stream must not parse differently depending on where a read ends.
void CheckAloneAsFollowed(const uint8_t* data, size_t available, UnserializeResult followed) {
  MessageHeader header;
  if (ReadMessageHeader(data, available, header) != UnserializeResult::Ok ||
      header.total > available)
    return;
  // A total shorter than its own header cannot be read alone at all.
  if (header.total < header.HeaderSize()) return;
  ProtocolMessage alone;
  size_t used = 0;
  if (alone.Unserialize(data, header.total, used) != followed) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t offset = 0;
  for (int n = 0; n < 8 && offset < size; ++n) {
    ProtocolMessage message;
    size_t used = 0;
    const UnserializeResult result = message.Unserialize(data + offset, size - offset, used);
    CheckAloneAsFollowed(data + offset, size - offset, result);
    if (result != UnserializeResult::Ok) break;
    if (used == 0 || used > size - offset) abort();
    MessageHeader header;
    if (ReadMessageHeader(data + offset, size - offset, header) != UnserializeResult::Ok) abort();
    if (header.total != used || header.type != message.Type() ||
        header.version != message.Version())
      abort();
    CheckRoundTrip(message);
    // Readers of every record must stay inside their values.
    for (const auto& record : message.Records()) {
      volatile size_t sink = record->AsString().size() + std::strlen(record->CStr());
      (void)sink;
      (void)record->AsInt();
      (void)record->AsDouble();
    }
    offset += used;
  }
  return 0;
}
