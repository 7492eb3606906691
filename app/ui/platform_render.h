// PlatformRender: the window-and-renderer interface of the program. Its one
// implementation is SdlGlRender (app/ui/sdl_gl_render.h), which is also the
// application object.
//
// The nine operations keep this slot order; the destructor is not virtual
// (the object is destroyed as what it is), so the table holds just these.
//
// Threads: every operation belongs to the user-interface thread, which owns
// the graphics context, except pixelOrder, which any thread may call.
#pragma once

#include <cstdint>
#include <string>

// pixelOrder's value for pictures laid out R, G, B, A in memory; any other
// value means B, G, R, A.
inline constexpr int32_t kPixelOrderRgba = 9;

class PlatformRender {
 public:
  // Window, graphics context, user interface and its back-ends. error: 0
  // done; -1 no window or context could be made; -96 the user interface
  // set-up failed; -97 no context version could be created. argc and argv
  // are not used.
  virtual void init(int* error, int argc, char** argv) = 0;
  // After the main loop recomputed the user-interface scale.
  virtual void onScaleChanged() = 0;
  // The renderer's part of a new frame; error is left as it is.
  virtual void frame_begin(int* error) = 0;
  // Clears to the background colour, draws the frame and presents it;
  // error -1 when there is no window.
  virtual void frame_end(int* error) = 0;
  // Releases the renderer back-end's objects.
  virtual void shutdown() = 0;
  // The byte order updateTexture takes (kPixelOrderRgba or not). Reads
  // nothing, so the decoder and capture threads may ask at any time.
  virtual int32_t pixelOrder() const = 0;
  // Creates or refreshes the named texture from width x height pixels in
  // pixelOrder's byte order.
  virtual void updateTexture(const std::string& name, const uint8_t* pixels, int width,
                             int height) = 0;
  // The texture id with its size written, or 0 (nothing written) when the
  // name is not cached.
  virtual uint32_t getTexture(const std::string& name, int* width, int* height) = 0;
  // Deletes the texture and its cache entry; nothing when absent.
  virtual void deleteTexture(const std::string& name) = 0;

 protected:
  PlatformRender() = default;
  ~PlatformRender() = default;
};
