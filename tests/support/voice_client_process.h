// A voice client as its own process, for the tests and benchmarks that put
// two of them in one room of a development server: the client library, the
// channel client and the voice engine on SDL's disk audio driver, whose
// files stand in for the microphone and the loudspeaker (raw 48000 Hz
// signed 16-bit mono).
//
// The child logs in, enters the room, waits for the channel and the voice
// link, prints "joined", and then either talks (once the voice server's
// clock is known: "talking") for runMs (0: until stopFile exists) or
// listens until stopFile exists;
// then it stops the channel (which closes the devices, so the files are
// complete), prints the devices' periods and "done". Its exit status is 0 when all of it went
// through.
//
// The caller starts it with the program's own image and the options in
// kVoiceClientVariable (voiceClientEnvironment), and runs runVoiceClient in
// the child's entry point.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace voice_test {

inline constexpr const char* kVoiceClientVariable = "QV_VOICE_CLIENT";

struct VoiceClientOptions {
  uint16_t universePort = 0;
  std::string name;
  std::string password;
  std::string world;
  std::string inputFile;   // the microphone
  std::string outputFile;  // the loudspeaker
  bool talk = false;
  int runMs = 0;         // talking time; 0: until stopFile exists
  std::string stopFile;  // a listener ends once this exists
  int members = 2;       // channel members to wait for before talking
  bool probes = false;   // print the onset probes' times at the end
  // The disk driver's sleep after each block (SDL_DISKAUDIODELAY); 0: its
  // own, one block. Its device period is this plus the callback's time.
  int diskDelayMs = 0;
};

// A client of the development server's Lobby named name (password name +
// "pass"), its microphone and loudspeaker dir/name.in and dir/name.out, its
// stop file dir/stop.
VoiceClientOptions lobbyClient(uint16_t universePort, const std::string& dir,
                               const std::string& name, bool talk);

// "name=value;..." for kVoiceClientVariable, and back.
std::string voiceClientEnvironment(const VoiceClientOptions& options);
bool parseVoiceClientEnvironment(const std::string& text, VoiceClientOptions& out);

// The child's work; its exit status.
int runVoiceClient(const VoiceClientOptions& options);

// This program's own image, to start it again as a client.
std::string ownExecutable();

// A client process started from this program's image, its standard output
// and error on a pipe. entry: the arguments that make the image run
// runVoiceClient.
//
// The output is read to its end, which comes when the child has exited, so
// nothing it wrote just before it ended is lost, and a line that arrives in
// pieces is kept whole.
class VoiceClientChild {
 public:
  ~VoiceClientChild();
  bool start(const VoiceClientOptions& options, const std::vector<std::string>& entry,
             std::string& error);
  // Reads lines until one equals want (true), or "failed", the end of the
  // output or the time-out (false). Every line read is kept in lines; at
  // the end of the output, the exit status too.
  bool waitForLine(const std::string& want, int ms);
  // Its exit status (128 + the signal that ended it), also after it was
  // reaped; -1 on time-out.
  int wait(int ms);

  std::string lines;

 private:
  // The next whole line within timeout (the rest of the output at its end);
  // false on time-out or at the end.
  bool readLine(std::string& line, std::chrono::milliseconds timeout);

  test_support::ChildProcess m_process;
  int m_out = -1;
  std::string m_pending;  // read, not yet a whole line
  bool m_outputEnded = false;
  int m_status = -1;
};

// ---- files --------------------------------------------------------------------

std::vector<int16_t> readRawSamples(const std::string& path);
bool writeRawSamples(const std::string& path, const std::vector<int16_t>& samples);

// Speech from espeak-ng at 48000 Hz, its leading and trailing silence cut;
// empty when espeak-ng or sox fails.
std::vector<int16_t> speakText(const std::string& text, const std::string& scratchDir);

}  // namespace voice_test
