// drawUserListPanel: the main panel of a voice-ready session. Once per frame
// it uploads the newest shared-screen frames as textures named after their
// sharers, deletes the textures of sharers who stopped, shows the large
// shared screens of others in the Presentations window (one tab each, with a
// zoom toggle), and draws the welcome line and the grid of the channel's
// members: per member a cell with its shared screen as background, the
// contact icon, the name, the voice state with a mute toggle, the share
// indicator and a pop-up menu of contact actions.
//
// The widgets only record what the user asked for (UserListIntents); the
// intents are applied once, at the end of the call, where the mute controls
// and the contact operations take qv_api_mutex themselves.
//
// Everything the panel reads or changes outside the user interface goes
// through a UserListHost: the channel's member and voice tables, the own
// talk flag, the session's names and contact table, the texture cache of
// the application object, the clock, and the actions. The program's host
// reads and calls the real ones; tests install their own.
//
// Threads: the user-interface thread only, the only thread that touches the
// texture cache. pendingFramesMutex is held from the first frame taken out
// to the last upload, so a poster waits for the uploads.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/session_tables.h"
#include "app/ui/sdl_gl_render.h"
#include "app/ui/ui_state.h"

// relayout: the main loop's redrawPending (the scale was recomputed), which
// puts the Presentations window back at its place and size.
void drawUserListPanel(UiState& ui, bool relayout);

// ---- host ------------------------------------------------------------------------

class UserListHost {
 public:
  virtual ~UserListHost() = default;

  // ---- readings (copies) ----
  // channelMembers, by id.
  virtual std::vector<std::pair<int32_t, std::string>> members();
  // userVoiceStates.
  virtual std::unordered_map<int32_t, int32_t> voiceStates();
  virtual bool ownTalking();
  // "" before login.
  virtual std::string ownName();
  virtual std::string currentRoomName();
  virtual std::map<std::string, ContactEntry> contacts();
  // Wall-clock seconds, the time base of the textures' last update.
  virtual time_t nowSeconds();

  // ---- textures: the application object's (null: none) ----
  virtual PlatformRender* render();
  virtual const TextureCache* textures();

  // ---- actions ----
  virtual void muteMember(int32_t id);
  virtual void unmuteMember(int32_t id);
  // The name less one leading '*'; options -1 asks for a blocked contact.
  virtual void addContact(const std::string& name, int32_t options);
  virtual void deleteContact(int32_t number);
  virtual void setContactBlocked(int32_t number);
};

// The host in use; null restores the program's.
void setUserListHost(UserListHost* host);
UserListHost& userListHost();

// ---- state across frames ----------------------------------------------------------

struct UserListPanelState {
  // The member whose pop-up menu is open (0: none); while one is, a click on
  // another cell opens nothing.
  int32_t selectedMemberId = 0;
  bool presentationsCollapsed = false;
};
// The panel's state (one for the process; nothing resets it on a new
// session).
UserListPanelState& userListPanelState();

// ---- intents ----------------------------------------------------------------------

enum class MemberAction { AddContact, BlockStranger, BlockContact, UnblockContact, OpenPrivacy };

struct MemberActionIntent {
  MemberAction action = MemberAction::AddContact;
  std::string name;    // as the member list has it
  int32_t number = 0;  // the contact's citizen number
};

struct UserListIntents {
  // A click on another member's voice line: the id, and whether it unmutes.
  std::optional<std::pair<int32_t, bool>> voiceToggle;
  std::vector<MemberActionIntent> actions;
};

void applyUserListIntents(UiState& ui, UserListHost& host, const UserListIntents& intents);
