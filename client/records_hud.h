// HUD, bot menus, dialogs and world effects: botgrams and file offers on the
// universe connection; toolbar clicks, sounds, camera placement, bot menus,
// HUD elements, laser beams and dialogs on the world connection. All plain
// table members except the bot menu, whose two data records become number
// texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "client/records_routes.h"

namespace records {

// The number text of a bot-menu blob: one number and a blank for every byte
// pair (an odd last byte forms a pair of its own). Each number is the
// pair's first byte read as a signed byte and widened to 16 bits, so bytes
// 128 to 255 print as 65408 to 65535; the second byte is not consulted.
std::string BotmenuNumberText(std::span<const uint8_t> blob);

void HandleBotgram(RecordHost& host, const ProtocolMessage& message);
void HandleBotgramResult(RecordHost& host, const ProtocolMessage& message);
void HandleFileOffer(RecordHost& host, const ProtocolMessage& message);
void HandleFileResult(RecordHost& host, const ProtocolMessage& message);
void HandleToolbar(RecordHost& host, const ProtocolMessage& message);
void HandleSound(RecordHost& host, const ProtocolMessage& message);
void HandleCamera(RecordHost& host, const ProtocolMessage& message);
void HandleBotmenu(RecordHost& host, const ProtocolMessage& message);
void HandleBotmenuResult(RecordHost& host, const ProtocolMessage& message);
void HandleHudCreate(RecordHost& host, const ProtocolMessage& message);
void HandleHudClick(RecordHost& host, const ProtocolMessage& message);
void HandleHudDelete(RecordHost& host, const ProtocolMessage& message);
void HandleHudClear(RecordHost& host, const ProtocolMessage& message);
void HandleHudResult(RecordHost& host, const ProtocolMessage& message);
void HandleLaserBeam(RecordHost& host, const ProtocolMessage& message);
void HandleDialog(RecordHost& host, const ProtocolMessage& message);
void HandleDialogAnswer(RecordHost& host, const ProtocolMessage& message);

}  // namespace records
