// The OpenGL entry points the renderer calls itself (clearing, the viewport
// and the texture cache), looked up through SDL in the current context.
// Dear ImGui's OpenGL back-ends load their own.
//
// Only entry points of OpenGL 1.1 are used, which every context version the
// renderer may end up with (3.2 core down to SDL's OpenGL 2 renderer) has.
#pragma once

#include <cstdint>

struct GlFunctions {
  using GetIntegerv = void (*)(uint32_t pname, int32_t* data);
  using Viewport = void (*)(int32_t x, int32_t y, int32_t width, int32_t height);
  using ClearColor = void (*)(float r, float g, float b, float a);
  using Clear = void (*)(uint32_t mask);
  using GenTextures = void (*)(int32_t n, uint32_t* textures);
  using DeleteTextures = void (*)(int32_t n, const uint32_t* textures);
  using BindTexture = void (*)(uint32_t target, uint32_t texture);
  using TexParameteri = void (*)(uint32_t target, uint32_t pname, int32_t param);
  using PixelStorei = void (*)(uint32_t pname, int32_t param);
  using TexImage2D = void (*)(uint32_t target, int32_t level, int32_t internalFormat, int32_t width,
                              int32_t height, int32_t border, uint32_t format, uint32_t type,
                              const void* pixels);
  using TexSubImage2D = void (*)(uint32_t target, int32_t level, int32_t x, int32_t y,
                                 int32_t width, int32_t height, uint32_t format, uint32_t type,
                                 const void* pixels);

  GetIntegerv getIntegerv = nullptr;
  Viewport viewport = nullptr;
  ClearColor clearColor = nullptr;
  Clear clear = nullptr;
  GenTextures genTextures = nullptr;
  DeleteTextures deleteTextures = nullptr;
  BindTexture bindTexture = nullptr;
  TexParameteri texParameteri = nullptr;
  PixelStorei pixelStorei = nullptr;
  TexImage2D texImage2D = nullptr;
  TexSubImage2D texSubImage2D = nullptr;

  // Looks every entry point up (a context must be current); false when any
  // is missing, leaving the table empty.
  bool load();
  bool loaded() const { return getIntegerv != nullptr; }
  // GL_MAJOR_VERSION and GL_MINOR_VERSION as the context reports them; 0
  // and 0 where the query is unknown (contexts below 3.0).
  void version(int& major, int& minor) const;
};
