// The program's start and stop.
//
// Stop order (shutdownApp): "Shutting down." in the log; the credential
// writer; the renderer back-end, Dear ImGui's SDL2 back-end and context; the
// window with its OpenGL context or SDL renderer; SDL. Every step does
// nothing when its object is already gone, so the application object's
// destructor runs it again harmlessly.
#pragma once

class SdlGlRender;

void shutdownApp(SdlGlRender& app);
