/*
 * Collects facts about the machine, keeps one copy for the process, and turns it into a single
 * line of text in the style of JSON. gatherCpuFacts fills part of a caller's SystemFacts, and
 * setSystemFacts publishes the finished struct under a mutex. formatSystemInfo later takes a copy
 * through systemFacts, formats it and writes it into the session context. Facts must be stored
 * before that call, or the text is built from the defaults.
 */
#include "app/system_info.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "app/session_context.h"

namespace {

// Guards storedFacts. The struct is copied in and out under the lock, so no reference to it leaves
// this file.
std::mutex factsMutex;
SystemFacts storedFacts;

// The OS text names this SDL version, whatever the linked one is: the
// servers read the string as the client has always sent it.
constexpr int kReportedSdlMajor = 2;
constexpr int kReportedSdlMinor = 0;
constexpr int kReportedSdlPatch = 12;
constexpr const char* kClientVersionText = "0.0.0.120";

// The order of the tests matters: a processor with 3DNow also has RDTSC, and would be named Intel
// if that were asked first.
const char* vendorGuess(const SystemFacts& f) {
  if (f.has3DNow) return "AMD";
  if (f.hasNeon || f.hasArmSimd) return "ARM";
  if (f.hasRdtsc) return "Intel";
  return "Intel(guess)";
}

// When all three are zero the result is 0, and the text shows "0.0 DPI".
float reportedDpi(const SystemFacts& f) {
  if (f.horizontalDpi != 0) return f.horizontalDpi;
  if (f.verticalDpi != 0) return f.verticalDpi;
  return f.diagonalDpi;
}

}  // namespace

// Leaves the render driver, OpenGL and display fields alone, so a caller may fill those before or
// after.
void gatherCpuFacts(SystemFacts& f) {
  f.platformName = SDL_GetPlatform();
  f.has3DNow = SDL_Has3DNow();
  f.hasAltiVec = SDL_HasAltiVec();
  f.hasNeon = SDL_HasNEON();
  f.hasArmSimd = SDL_HasARMSIMD();
  f.hasMmx = SDL_HasMMX();
  f.hasRdtsc = SDL_HasRDTSC();
  f.hasSse = SDL_HasSSE();
  f.hasSse2 = SDL_HasSSE2();
  f.hasSse3 = SDL_HasSSE3();
  f.hasSse41 = SDL_HasSSE41();
  f.hasSse42 = SDL_HasSSE42();
  f.hasAvx = SDL_HasAVX();
  f.hasAvx2 = SDL_HasAVX2();
  f.hasAvx512f = SDL_HasAVX512F();
  const int cpus = SDL_GetCPUCount();
  // A negative count would turn into a huge unsigned number, so anything below 1 is stored as 0.
  f.logicalCpus = cpus > 0 ? static_cast<uint32_t>(cpus) : 0;
  f.systemRamMb = SDL_GetSystemRAM();
}

void setSystemFacts(const SystemFacts& facts) {
  std::lock_guard lock(factsMutex);
  storedFacts = facts;
}

SystemFacts systemFacts() {
  std::lock_guard lock(factsMutex);
  return storedFacts;
}

// Each part is built in its own buffer, and snprintf cuts it there if it is too long. The three
// parts hold at most 511 + 127 + 127 bytes, which leaves room in info for the fixed text around
// them.
std::string formatSystemInfoText(const SystemFacts& f) {
  char os[512];
  // The two empty arguments still leave their blank and quotes: "Linux  '' via SDL 2.0.12".
  std::snprintf(os, sizeof os, "%s %s '%s' via SDL %d.%d.%d", f.platformName.c_str(), "", "",
                kReportedSdlMajor, kReportedSdlMinor, kReportedSdlPatch);

  char gpu[128];
  std::snprintf(gpu, sizeof gpu, "0: %s %d.%d - %dx%d @ %d (%.01f DPI)", f.renderDriverName.c_str(),
                f.glMajor, f.glMinor, f.displayWidth, f.displayHeight, f.refreshRate,
                static_cast<double>(reportedDpi(f)));

  char cpu[128];
  // Each feature name brings its own trailing blank, so the list ends in one before the bracket.
  std::snprintf(cpu, sizeof cpu, "%s (%s%s%s%s%s%s%s%s%s%s%s%s%s%s)", vendorGuess(f),
                f.has3DNow ? "3DNow " : "", f.hasAltiVec ? "AltiVec " : "",
                f.hasNeon ? "NEON " : "", f.hasArmSimd ? "ARMSIMD " : "", f.hasMmx ? "MMX " : "",
                f.hasRdtsc ? "RDTSC " : "", f.hasSse ? "SSE " : "", f.hasSse2 ? "SSE2 " : "",
                f.hasSse3 ? "SSE3 " : "", f.hasSse41 ? "SSE4.1 " : "", f.hasSse42 ? "SSE4.2 " : "",
                f.hasAvx ? "AVX " : "", f.hasAvx2 ? "AVX2 " : "", f.hasAvx512f ? "AVX512F " : "");

  char info[1024];
  // The first core number and both VRAM numbers are fixed at 0. Memory is scaled in floating point
  // to keep the fraction: 1536 MB gives "1.5GB".
  std::snprintf(info, sizeof info,
                "{ \"CPU\":\"%s\", \"Cores\":\"%u | %u\", \"MEM\":\"%.01fGB\", \"GPU\":\"%s\", "
                "\"VRAM\":\"%uMB | %uMB\", \"OS\":\"%s\", \"VER\":\"%s\" }",
                cpu, 0u, f.logicalCpus, f.systemRamMb * (1.0 / 1024), gpu, 0u, 0u, os,
                kClientVersionText);
  return info;
}

void formatSystemInfo() {
  const std::string text = formatSystemInfoText(systemFacts());
  std::array<char, 1024>& out = sessionContext().systemInfo;
  // Clearing first removes the tail of a longer earlier text, and copying at most size - 1 bytes
  // keeps a terminator.
  out.fill('\0');
  std::memcpy(out.data(), text.data(), std::min(text.size(), out.size() - 1));
}
