// The user interface set-up: one library context, no files of the
// library's own, the fonts with the icons merged into the main one.
#include "app/ui/common_ui.h"

#include <gtest/gtest.h>
#include <imgui.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "app/ui/icon_glyphs.h"
#include "resources/embedded_file.h"

namespace {

// Each test runs init_common_ui on a fresh UiState, then checks what it left behind in the global
// Dear ImGui context and in the font pointers of m_ui. The ImGui calls work on the current
// context, so the set-up has to succeed before a test touches the style, the io or the fonts.
// TearDown destroys whatever context is left. A test that destroys it earlier must therefore set
// the pointer to null, or it would be destroyed twice.
class CommonUi : public ::testing::Test {
 protected:
  void TearDown() override {
    if (m_ui.imguiContext != nullptr) ImGui::DestroyContext(m_ui.imguiContext);
  }
  UiState m_ui;
};

TEST_F(CommonUi, LoadsTheFontsWithTheIconsMergedIntoTheMainFont) {
  ASSERT_EQ(init_common_ui(m_ui), 1);
  ASSERT_NE(m_ui.mainFont, nullptr);
  ASSERT_NE(m_ui.monoFont, nullptr);
  EXPECT_FLOAT_EQ(m_ui.mainFont->FontSize, 25.0f);
  EXPECT_FLOAT_EQ(m_ui.monoFont->FontSize, 23.0f);
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 2);

  // Latin-1, Cyrillic and the icons come out of the main font.
  for (ImWchar c :
       {ImWchar('A'), ImWchar(0x00E9), ImWchar(0x0416), ImWchar(0x0501), ImWchar(0xF007),
        ImWchar(0xF130), ImWchar(0xF131), ImWchar(0xF1E7), ImWchar(0xF2E0)}) {
    // FindGlyph would hand back the fallback glyph for a missing character, so only the variant
    // without fallback proves that the glyph is there.
    EXPECT_NE(m_ui.mainFont->FindGlyphNoFallback(c), nullptr) << std::hex << c;
  }
  // The merge went to the main font, not the last one added.
  EXPECT_EQ(m_ui.monoFont->FindGlyphNoFallback(0xF130), nullptr);
  EXPECT_NE(m_ui.monoFont->FindGlyphNoFallback(0x0416), nullptr);
  // Monospaced: one advance for every letter.
  EXPECT_FLOAT_EQ(m_ui.monoFont->FindGlyph('i')->AdvanceX, m_ui.monoFont->FindGlyph('W')->AdvanceX);
}

TEST_F(CommonUi, IconsOfTheUnpackagedFontDrawAsTheirFontAwesomeStandIns) {
  ASSERT_EQ(init_common_ui(m_ui), 1);
  for (const IconRemap& remap : kIconRemaps) {
    const ImFontGlyph* drawn = m_ui.mainFont->FindGlyphNoFallback(remap.from);
    ASSERT_NE(drawn, nullptr) << std::hex << remap.from;
    // Comparing the pointers shows that both code points lead to one and the same glyph, not to
    // two that look alike.
    EXPECT_EQ(drawn, m_ui.mainFont->FindGlyphNoFallback(remap.to)) << std::hex << remap.from;
  }
  // Code points of that font without a stand-in stay empty.
  EXPECT_EQ(m_ui.mainFont->FindGlyphNoFallback(0xE900), nullptr);
}

TEST_F(CommonUi, SecondCallKeepsTheContextAndReplacesTheFonts) {
  ASSERT_EQ(init_common_ui(m_ui), 1);
  ImGuiContext* context = m_ui.imguiContext;
  // The style and the file name are changed here so that the second call has something to undo.
  ImGui::GetStyle().Colors[ImGuiCol_Text] = ImVec4(1, 0, 0, 1);
  ImGui::GetIO().IniFilename = "changed.ini";
  ASSERT_EQ(init_common_ui(m_ui), 1);
  EXPECT_EQ(m_ui.imguiContext, context);
  // Two and not four: the fonts of the first call are gone from the atlas.
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 2);
  EXPECT_EQ(ImGui::GetIO().IniFilename, nullptr);
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[0], m_ui.mainFont);
  EXPECT_EQ(ImGui::GetIO().Fonts->Fonts[1], m_ui.monoFont);
  // The light style again: black text.
  EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_Text].x, 0.0f);
  EXPECT_FLOAT_EQ(ImGui::GetStyle().Colors[ImGuiCol_WindowBg].x, 0.94f);
}

TEST_F(CommonUi, SettingsOfTheLibrary) {
  ASSERT_EQ(init_common_ui(m_ui), 1);
  const ImGuiIO& io = ImGui::GetIO();
  EXPECT_EQ(io.IniFilename, nullptr);
  EXPECT_EQ(io.LogFilename, nullptr);
  EXPECT_FLOAT_EQ(io.Framerate, 30.0f);
  EXPECT_EQ(io.ConfigFlags & ImGuiConfigFlags_NavEnableGamepad, 0);
  // No touch device on this machine.
  EXPECT_EQ(io.ConfigFlags & ImGuiConfigFlags_IsTouchScreen, 0);
}

TEST_F(CommonUi, FramesLeaveNoFileOfTheLibraryBehind) {
  const std::filesystem::path before = std::filesystem::current_path();
  // mkdtemp writes the chosen name into this array, so it cannot be a pointer to a literal.
  char pattern[] = "/tmp/qv-ui-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::filesystem::current_path(pattern);
  ASSERT_EQ(init_common_ui(m_ui), 1);
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1200, 680);
  unsigned char* pixels = nullptr;
  int w = 0;
  int h = 0;
  // This builds the atlas. No renderer does it here, and NewFrame needs built fonts.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  for (int frame = 0; frame < 3; ++frame) {
    io.DeltaTime = 1.0f / 30.0f;
    ImGui::NewFrame();
    ImGui::Begin("A window that would be saved");
    ImGui::Text("%s", "\xd0\x96 \xef\x84\xb0");  // Ж and U+F130
    ImGui::End();
    ImGui::Render();
  }
  // Dear ImGui also saves settings while a context shuts down, so the folder is checked only after
  // that.
  ImGui::DestroyContext(m_ui.imguiContext);
  m_ui.imguiContext = nullptr;
  EXPECT_TRUE(std::filesystem::is_empty(pattern));
  std::filesystem::current_path(before);
  std::filesystem::remove_all(pattern);
}

TEST_F(CommonUi, TheAtlasNeitherFreesNorChangesTheEmbeddedFonts) {
  // By default the atlas takes ownership of font memory passed to it and frees it with the
  // context. The copy is taken first and compared after the context is gone, which covers loading,
  // use and release.
  const std::vector<unsigned char> copy(kFontIcons.data, kFontIcons.data + kFontIcons.size);
  ASSERT_EQ(init_common_ui(m_ui), 1);
  ImGui::DestroyContext(m_ui.imguiContext);
  m_ui.imguiContext = nullptr;
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), kFontIcons.data));
  EXPECT_EQ(kFontIcons.size, 165548u);  // FontAwesome 4.7.0
}

}  // namespace
