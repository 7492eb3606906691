#include "app/ui/common_ui.h"

#include <SDL.h>
#include <imgui.h>

#include "app/ui/icon_glyphs.h"
#include "resources/embedded_file.h"

namespace {

ImFont* addEmbeddedFont(const EmbeddedFile& file, float pixels, ImFontConfig config,
                        const ImWchar* ranges) {
  // The bytes are static and read-only: the atlas must neither free nor
  // write them, which FontDataOwnedByAtlas = false promises it will not.
  config.FontDataOwnedByAtlas = false;
  return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(
      const_cast<unsigned char*>(file.data), static_cast<int>(file.size), pixels, &config, ranges);
}

}  // namespace

int init_common_ui(UiState& ui) {
  if (ui.imguiContext == nullptr) ui.imguiContext = ImGui::CreateContext();
  ImGui::SetCurrentContext(ui.imguiContext);

  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  // The first frame's time step comes from here.
  io.Framerate = 30.0f;
  io.ConfigFlags &= ~ImGuiConfigFlags_NavEnableGamepad;
  if (SDL_GetNumTouchDevices() >= 1) io.ConfigFlags |= ImGuiConfigFlags_IsTouchScreen;

  io.Fonts->Clear();
  const ImWchar* text = io.Fonts->GetGlyphRangesCyrillic();
  ui.mainFont = addEmbeddedFont(kFontText, ui.fontSize, ImFontConfig(), text);
  ui.monoFont = addEmbeddedFont(kFontMono, ui.fontSize - 2.0f, ImFontConfig(), text);

  // Merged into the main font, which is not the last one added: the merge
  // would otherwise land in the monospaced font.
  static const ImWchar kIconRange[] = {kIconFirst, kIconLast, 0};
  ImFontConfig icons;
  icons.MergeMode = true;
  icons.DstFont = ui.mainFont;
  addEmbeddedFont(kFontIcons, ui.fontSize, icons, kIconRange);

  io.Fonts->Build();
  // Lookups exist only once the atlas is built.
  for (const IconRemap& remap : kIconRemaps) ui.mainFont->AddRemapChar(remap.from, remap.to);

  ImGui::StyleColorsLight();
  return 1;
}
