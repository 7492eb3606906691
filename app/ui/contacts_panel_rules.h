// The contacts panel's rules without a window: which section a contact is
// listed in, the rows of each section in name order, the entries of each
// section's context menu and what each entry does.
//
// Pure functions except applyContactAction, which calls the contact
// operations (app/contact_operations.h) and so takes qv_api_mutex and the
// session's shared guard; call it on the user-interface thread holding
// neither.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "app/session_tables.h"

enum class ContactSection { Online, Offline, Waiting, Blocked };

// Blocked when options bits 14-15 are 0x8000; else waiting when bits 12-13
// are 0x2000 (the contact has not confirmed yet); else online in state 1 or
// 3; else offline.
ContactSection contactSection(const ContactEntry& contact);

// Telegrams go to contacts that are neither blocked nor waiting.
inline bool takesTelegrams(const ContactEntry& contact) {
  const ContactSection section = contactSection(contact);
  return section == ContactSection::Online || section == ContactSection::Offline;
}

// The panel's rows: each section in the table's order (by name).
struct ContactSections {
  std::vector<ContactEntry> online;
  std::vector<ContactEntry> offline;
  std::vector<ContactEntry> waiting;
  std::vector<ContactEntry> blocked;

  const std::vector<ContactEntry>& of(ContactSection section) const;
};
ContactSections contactSections(const std::map<std::string, ContactEntry>& contacts);

enum class ContactMenuEntry { Invite, Join, Remove, Block, Unblock, AddNew };

// One item of a row's menu: an entry, or a separator.
struct ContactMenuItem {
  bool separator = false;
  ContactMenuEntry entry = ContactMenuEntry::Invite;
  const char* label = "";
};

// The menu of a row of section, after its title (the contact's name) and
// the separator below it.
std::span<const ContactMenuItem> contactMenu(ContactSection section);

// A menu entry chosen for a contact.
struct ContactAction {
  ContactMenuEntry entry = ContactMenuEntry::Invite;
  int32_t number = 0;
};

// Remove and Unblock delete the contact (deleteContact), Block blocks it
// (setContactBlocked), Add new Contact opens the Add Contact window; Invite
// and Join do nothing.
void applyContactAction(const ContactAction& action);
