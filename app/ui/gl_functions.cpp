/*
 * Fills a table of OpenGL functions by name through SDL and asks the current context for its
 * version through that table.
 */
#include "app/ui/gl_functions.h"

#include <SDL.h>

namespace {

constexpr uint32_t kGlMajorVersion = 0x821B;
constexpr uint32_t kGlMinorVersion = 0x821C;

template <typename F>
bool lookUp(F& slot, const char* name) {
  slot = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
  return slot != nullptr;
}

}  // namespace

bool GlFunctions::load() {
  GlFunctions t;
  // The chain stops at the first missing name. It fills the local t, so a failed load never leaves
  // a half-filled table, which loaded would take for complete.
  const bool ok =
      lookUp(t.getIntegerv, "glGetIntegerv") && lookUp(t.viewport, "glViewport") &&
      lookUp(t.clearColor, "glClearColor") && lookUp(t.clear, "glClear") &&
      lookUp(t.genTextures, "glGenTextures") && lookUp(t.deleteTextures, "glDeleteTextures") &&
      lookUp(t.bindTexture, "glBindTexture") && lookUp(t.texParameteri, "glTexParameteri") &&
      lookUp(t.pixelStorei, "glPixelStorei") && lookUp(t.texImage2D, "glTexImage2D") &&
      lookUp(t.texSubImage2D, "glTexSubImage2D");
  *this = ok ? t : GlFunctions();
  return ok;
}

void GlFunctions::version(int& major, int& minor) const {
  int32_t a = 0;
  int32_t b = 0;
  // An unknown query writes nothing, so the zeros above are what is reported.
  if (getIntegerv != nullptr) {
    getIntegerv(kGlMajorVersion, &a);
    getIntegerv(kGlMinorVersion, &b);
  }
  major = a;
  minor = b;
}
