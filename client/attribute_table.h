// The typed attribute store of one client instance.
//
// A fixed set of 628 attributes (indices in client/attribute_names.h), each with
// a type, a read-only flag and its name. The application writes the
// attributes a request needs and then calls the request; message handlers
// copy received records into attributes before they fire the event or
// callback whose handler reads them. Names are for reference only and never
// travel on the wire.
//
// Threads: the table has no lock of its own. Its owner serialises every read
// and write (the client library holds qv_api_mutex around each of them).
//
// Contents:
//   AttributeType, AttributeDef   the seven value types and one fixed entry
//   AttributeTable                values by index, getters, setters, text form
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "client/attribute_names.h"

// ---- AttributeType, AttributeDef --------------------------------------------

// The number is part of the table's contract (handlers and tests use it).
enum class AttributeType : int32_t {
  Int = 0,             // int32
  String = 1,          // text, at most 768 characters
  LongString = 2,      // text, at most 3003 characters
  Bool = 3,            // int32, always 0 or 1
  Float = 4,           // 32-bit IEEE-754 float
  ObjectPassword = 5,  // bytes, at most 255
  Binary = 6,          // bytes, at most 65000
};

struct AttributeDef {
  AttributeType type;
  // 1 for attributes that only servers set. It binds the public setters of
  // the client library only; this table's setters and the handlers write
  // every attribute.
  int32_t readOnly;
  const char* name;
};

// The 628 fixed entries in index order (net/attribute_defs.cpp).
extern const AttributeDef kAttributeDefs[kAttributeCount];

// ---- AttributeTable ---------------------------------------------------------

class AttributeTable {
 public:
  static constexpr std::size_t kMaxStringLength = 768;
  static constexpr std::size_t kMaxLongStringLength = 3003;
  static constexpr std::size_t kMaxObjectPasswordBytes = 255;
  static constexpr std::size_t kMaxBinaryBytes = 65000;

  // Every value starts as 0, 0.0, no text or no bytes.
  AttributeTable();
  ~AttributeTable();
  AttributeTable(const AttributeTable&) = delete;
  AttributeTable& operator=(const AttributeTable&) = delete;
  // Moving keeps the texts returned by GetString valid (values live on the
  // heap); the moved-from table must only be destroyed.
  AttributeTable(AttributeTable&&) noexcept;
  AttributeTable& operator=(AttributeTable&&) noexcept;

  // ---- Entries --------------------------------------------------------------
  int32_t count() const { return kAttributeCount; }
  static std::span<const AttributeDef> entries();
  static bool IsValidIndex(int32_t index) { return index >= 0 && index < kAttributeCount; }
  // nullptr for an index outside 0 to 627.
  static const AttributeDef* Def(int32_t index);
  // False for an index outside 0 to 627.
  static bool IsType(int32_t index, AttributeType type);
  static bool IsReadOnly(int32_t index);
  // "" for an index outside 0 to 627.
  static const char* Name(int32_t index);
  // The index of a name such as "QV_LOGIN_NAME", or -1.
  static int32_t IndexOf(std::string_view name);

  // ---- Getters: never fail loudly -------------------------------------------
  // An int or bool attribute's value; 0 for other types, an unset value and
  // an index outside 0 to 627.
  int32_t GetInt(int32_t index) const;
  // A float attribute's value; 0.0 otherwise.
  float GetFloat(int32_t index) const;
  // A string or long-string attribute's text; "" for other types, an unset
  // value and a bad index. The text belongs to the table and stays valid
  // until that attribute is next set or the table is destroyed.
  const char* GetString(int32_t index) const;
  // True once a string or long-string attribute holds a text (even "").
  bool HasString(int32_t index) const;
  // An object-password or binary attribute's bytes; empty otherwise. Valid
  // until that attribute is next set.
  std::span<const uint8_t> GetData(int32_t index) const;

  // ---- Setters: no read-only check (the public setters do that) -------------
  // Int takes the value, bool takes 1 for any non-zero value. False, and
  // nothing changes, for other types or a bad index.
  bool SetInt(int32_t index, int32_t value);
  // Float attributes only; false otherwise.
  bool SetFloat(int32_t index, float value);

  // Stores a copy of a text in a string (at most 768 characters) or
  // long-string (at most 3003) attribute. A null text stores "". Returns
  // QV_REASON_SUCCESS (0), QV_REASON_ATTRIBUTE_INDEX (448) for an index
  // outside 0 to 627, QV_REASON_ATTRIBUTE_TYPE (449) for another type, or
  // QV_REASON_STRING_TOO_LONG (450); on every failure the old value stays.
  // The copy is made before the old text is dropped, so a failed allocation
  // (std::bad_alloc) also leaves the old value in place.
  int32_t SetString(int32_t index, const char* text);
  // The same for a counted text; it ends at its first NUL, if any, since
  // readers see the value as a NUL-terminated text.
  int32_t SetString(int32_t index, std::string_view text);

  // Replaces an object-password (at most 255 bytes) or binary (at most
  // 65000) attribute's bytes with a copy; size 0 or null bytes empties it.
  // False, and nothing changes, for other types, a bad index or too many
  // bytes.
  bool SetData(int32_t index, const void* bytes, std::size_t size);
  bool SetData(int32_t index, std::span<const uint8_t> bytes) {
    return SetData(index, bytes.data(), bytes.size());
  }

  // Sets an attribute of types 0 to 4 from the text form servers send:
  // int from the decimal integer at the start of the text, bool 1 when the
  // first character is 'Y' or 'y', float from the number at the start of
  // the text, strings through SetString (its reason is dropped). A null
  // text reads as 0, 0.0 or "". Data attributes and bad indices are left
  // alone. Nothing is reported.
  void SetFromText(int32_t index, const char* text);
  void SetFromText(int32_t index, std::string_view text);

  // ---- Text form of numbers (locale-independent) ----------------------------
  // The integer at the start of a text as atoi reads well-formed input:
  // leading blanks (space, \t \n \v \f \r), one optional sign, decimal
  // digits; anything after them is ignored, no digits give 0. Out-of-range
  // values saturate at the int32 limits.
  static int32_t ParseIntPrefix(std::string_view text);
  // The number at the start of a text as atof reads it: leading blanks,
  // one optional sign, then a decimal number with optional exponent, a
  // 0x hexadecimal number with optional p exponent, inf, infinity or nan;
  // no number gives 0.0. Too large a magnitude gives an infinity, too
  // small a zero, both with the text's sign.
  static double ParseFloatPrefix(std::string_view text);

 private:
  struct Value {
    int32_t number = 0;  // int, bool
    float real = 0.0f;   // float
    bool hasText = false;
    std::string text;            // string, long string
    std::vector<uint8_t> bytes;  // object password, binary
  };

  const Value* Slot(int32_t index, AttributeType type) const;
  const Value* Slot(int32_t index, AttributeType a, AttributeType b) const;
  Value* Slot(int32_t index, AttributeType type);
  Value* Slot(int32_t index, AttributeType a, AttributeType b);

  void WipeValues();

  std::unique_ptr<Value[]> m_values;
};
