// Host files of compound files on the operating system's files.
#include "engine/foundation/compound_host.h"

#include "engine/foundation/compound_format.h"

namespace cvd {

namespace {

// Refuses every file: Open and Create return null with error 5, and Identify returns false without
// touching the identity.
class TUnavailableHosts final : public ThvCompoundHostFactory {
 public:
  std::unique_ptr<ThvCompoundHost> Open(const std::string&, uint8_t, int32_t& error) override {
    error = 5;
    return nullptr;
  }
  std::unique_ptr<ThvCompoundHost> Create(const std::string&, int32_t& error) override {
    error = 5;
    return nullptr;
  }
  bool Identify(const std::string&, ThvFileIdentity&) override { return false; }
};

}  // namespace

ThvCompoundHostFactory& OSCompoundHosts() {
  // Built on the first call and kept until the program exits, so callers may hold on to the
  // reference.
  static TUnavailableHosts hosts;
  return hosts;
}

}  // namespace cvd
