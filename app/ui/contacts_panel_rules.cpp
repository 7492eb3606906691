/*
 * Decides which section a contact belongs to, which menu that section offers and what a chosen
 * entry does. contactSections sorts a whole table into four lists by asking contactSection about
 * each entry, contactMenu hands out a fixed table per section, and applyContactAction passes the
 * choice on to the contact operations or the side tabs. Nothing here draws or keeps state.
 */
#include "app/ui/contacts_panel_rules.h"

#include "app/contact_operations.h"
#include "app/ui/side_tabs.h"

// The tests run by precedence: a block outweighs a pending confirmation, and both outweigh the
// state. A blocked contact with state 1 is therefore listed as blocked, not online.
ContactSection contactSection(const ContactEntry& contact) {
  // The mask picks out one part of options, so other bits set there do not disturb the comparison.
  if ((contact.options & contact_options::kBlockMask) == contact_options::kBlocked) {
    return ContactSection::Blocked;
  }
  if ((contact.options & contact_options::kConfirmMask) == contact_options::kConfirm) {
    return ContactSection::Waiting;
  }
  if (contact.state == 1 || contact.state == 3) return ContactSection::Online;
  return ContactSection::Offline;
}

// Blocked leaves the switch and shares the final return, so a value outside the enumeration also
// gets a valid list.
const std::vector<ContactEntry>& ContactSections::of(ContactSection section) const {
  switch (section) {
    case ContactSection::Online:
      return online;
    case ContactSection::Offline:
      return offline;
    case ContactSection::Waiting:
      return waiting;
    case ContactSection::Blocked:
      break;
  }
  return blocked;
}

// Each contact lands in exactly one list. The map is walked in key order, so every list keeps that
// order without a sort.
ContactSections contactSections(const std::map<std::string, ContactEntry>& contacts) {
  ContactSections sections;
  for (const auto& [name, contact] : contacts) {
    switch (contactSection(contact)) {
      case ContactSection::Online:
        sections.online.push_back(contact);
        break;
      case ContactSection::Offline:
        sections.offline.push_back(contact);
        break;
      case ContactSection::Waiting:
        sections.waiting.push_back(contact);
        break;
      case ContactSection::Blocked:
        sections.blocked.push_back(contact);
        break;
    }
  }
  return sections;
}

namespace {

// The entry is only a filler: drawMenu checks separator first and never reads the rest of such an
// item.
constexpr ContactMenuItem kSeparator{true, ContactMenuEntry::Invite, ""};
constexpr ContactMenuItem kInvite{false, ContactMenuEntry::Invite, "Invite"};
constexpr ContactMenuItem kJoin{false, ContactMenuEntry::Join, "Join"};
constexpr ContactMenuItem kRemove{false, ContactMenuEntry::Remove, "Remove Contact"};
constexpr ContactMenuItem kBlock{false, ContactMenuEntry::Block, "Block Contact"};
constexpr ContactMenuItem kUnblock{false, ContactMenuEntry::Unblock, "Unblock Contact"};
constexpr ContactMenuItem kAddNew{false, ContactMenuEntry::AddNew, "Add new Contact"};

// These tables have static storage, so the spans contactMenu returns stay valid for the whole run.
// Their order is the order on screen.
constexpr ContactMenuItem kOnlineMenu[] = {kInvite, kJoin,      kSeparator, kRemove,
                                           kBlock,  kSeparator, kAddNew};
constexpr ContactMenuItem kOfflineMenu[] = {kRemove, kBlock, kSeparator, kAddNew};
constexpr ContactMenuItem kWaitingMenu[] = {kRemove, kBlock};
constexpr ContactMenuItem kBlockedMenu[] = {kUnblock};

}  // namespace

std::span<const ContactMenuItem> contactMenu(ContactSection section) {
  switch (section) {
    case ContactSection::Online:
      return kOnlineMenu;
    case ContactSection::Offline:
      return kOfflineMenu;
    case ContactSection::Waiting:
      return kWaitingMenu;
    case ContactSection::Blocked:
      break;
  }
  return kBlockedMenu;
}

// Works from the contact's number alone, so it does not need the row or the list the choice came
// from.
void applyContactAction(const ContactAction& action) {
  switch (action.entry) {
    case ContactMenuEntry::Remove:
    case ContactMenuEntry::Unblock:
      // Unblocking deletes the entry, and the block goes with it.
      deleteContact(action.number);
      break;
    case ContactMenuEntry::Block:
      setContactBlocked(action.number);
      break;
    // Concerns no existing contact, so the number of the row whose menu was used is ignored.
    case ContactMenuEntry::AddNew:
      openAddContactWindow();
      break;
    case ContactMenuEntry::Invite:
    case ContactMenuEntry::Join:
      break;
  }
}
