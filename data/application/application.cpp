#include "data/application/application.h"

#include "engine/session/api/api_frame.h"
#include "engine/session/api/cvd_eng.h"

namespace cvd {

TCvdApplication::TCvdApplication(TCvdApplicationSettings settings)
    : remote_(remote::MakeRemoteSessionFactory(std::move(settings.Remote))) {
  exchange_.Initialize(engine_.Parts(), engine_.LanguageRegistry());
  engine_.Parts().Add(remote_);
  engine_.Parts().Add(data_);
  MakeCurrent();
}

TCvdApplication::~TCvdApplication() {
  // The parts of the layers above may hold what belongs to open sessions.
  owned_.Clear();
  // Sessions of the handle API were opened on this engine: they go before it.
  if (IsCurrent()) CvdEng::Finalize();
}

void TCvdApplication::MakeCurrent() noexcept { CvdEng::Initialize(engine_.Parts()); }

bool TCvdApplication::IsCurrent() const noexcept { return api::Engine() == &engine_.Parts(); }

}  // namespace cvd
