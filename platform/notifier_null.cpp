// The null notification backend: no notification service on this desktop.
#include "platform/notifier.h"

namespace {

class NullNotifier final : public Notifier {
 public:
  const char* backendName() const override { return "null"; }
  bool post(const DesktopNotification&) override { return false; }
  void removeGroup(const std::string&) override {}
};

}  // namespace

std::unique_ptr<Notifier> makeNullNotifier() {
  return std::make_unique<NullNotifier>();
}
