#pragma once
// The faults of a bad server as a layer around a service, for trying a player against them:
// requests that a fault set here matches are answered as it says, with the service's own
// parts (its sessions, pages and tracks); every other request is the service's plain answer.
// A server wrapped in none never comes here.
#include "fault_rules.h"
#include "../service/music_server.h"

#include <string>

class FaultLayer : public RequestLayer {
  public:
    // Wraps itself around the service; call before the service starts.
    explicit FaultLayer(MusicServer& service) : service(service) { service.WrapIn(*this); }
    // Serves bytes as the track file NAME (".../audio/NAME.mp3") on every stream host, before
    // the catalogue. Empty bytes make the name 404.
    void ServeAudioFile(const std::string& name, std::string bytes, Behaviour behaviour = Behaviour::Normal) {
        rules.ServeAudioFile(name, std::move(bytes), behaviour);
    }
    // Answers every request whose host and path ("cs51.demo.localhost/u620/audio/x.mp3") hold
    // where as the behaviour says, from now on; Normal ends that. Of several, the first set wins.
    // "/gsearch.php" is the search, "/audio/" every stream, "cs51." one stream host.
    void Misbehave(const std::string& where, Behaviour behaviour) { rules.Misbehave(where, behaviour); }
    // One stream host in every (csN with N % every == 0) answers each request with another fault
    // that breaks or slows a transfer, in turn; 0 ends that.
    void MisbehaveOneHostIn(int every) { rules.MisbehaveOneHostIn(every); }

    HttpAnswer Answer(const HttpRequest& request) override;
    bool AnswersAtOnce(const HttpRequest& request) override { return rules.None() && service.AnswersAtOnce(request); }

  private:
    MusicServer& service;
    FaultRules rules;

    HttpAnswer AnswerStream(const HttpRequest& request, Behaviour behaviour, int earlier);
};
