/*
 * A demo music server: the demo music as its catalogue, streams open without a session, and a
 * login that accepts only the built-in email and password constants.
 */
#include "demo_service.h"

namespace {

class BuiltInAccount : public AccountCheck {
  public:
    bool Accepts(const std::string& email, const std::string& password) override {
        return email == DemoLoginEmail && password == DemoLoginPassword;
    }
};

} // namespace

DemoService::DemoService(std::string domain, HttpLimits limits)
    : MusicServer(std::move(domain), music, std::make_unique<BuiltInAccount>(), Access::OpenStreams, limits) {
    requestLogLines = 10000;
}
