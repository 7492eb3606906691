#include "app/app_main.h"

#include <SDL.h>

#include "app/settings.h"
#include "app/ui/sdl_gl_render.h"

void shutdownApp(SdlGlRender& app) {
  SDL_Log("Shutting down.");
  stopUserSettings();
  app.shutdown();
  app.shutdownPlatformBackend();
  app.destroyUi();
  app.destroyWindow();
  SDL_Quit();
}
