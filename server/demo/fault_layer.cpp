/*
 * Puts the fault rules in front of the wrapped service. The rule found for a request's host and
 * path picks a behaviour, and the service sorts the visit into login, search, stream or elsewhere.
 * The answer is then either the service's own or one built by AnswerAs from the service's page or
 * track bytes. Streams also look for files served in the catalogue's place, and a served file's
 * own behaviour applies only when no rule matched.
 */
#include "fault_layer.h"

HttpAnswer FaultLayer::Answer(const HttpRequest& request) {
    int earlier = 0;
    Behaviour behaviour = rules.RuleFor(request.host + request.path, earlier);
    using Place = MusicServer::Place;
    // Arrive is given the fault's name, or an empty string when the answer is the normal one.
    MusicServer::Visit visit = service.Arrive(request, behaviour == Behaviour::Normal ? "" : "fault " + BehaviourName(behaviour));
    switch (visit.place) {
    case Place::Login:
        if (behaviour == Behaviour::Normal) return service.AnswerLogin(request);
        // A faulty login answers with this stock page instead of the service's login answer.
        return AnswerAs(behaviour, std::make_shared<const std::string>("<html><body>Welcome</body></html>"), "text/html", request,
                        earlier);
    case Place::Search:
        if (visit.forbidden) return MusicServer::Forbidden();
        return AnswerAs(behaviour, service.SearchPage(request, visit.signedIn), "text/html; charset=windows-1251", request, earlier);
    case Place::Stream:
        if (visit.forbidden) return MusicServer::Forbidden();
        return AnswerStream(request, behaviour, earlier);
    case Place::Elsewhere: break;
    }
    return MusicServer::NotFound();
}

HttpAnswer FaultLayer::AnswerStream(const HttpRequest& request, Behaviour behaviour, int earlier) {
    std::string name = MusicServer::StreamedFile(request.path);
    TrackBody body;
    // A served file comes before the catalogue. A rule's fault and count outrank the file's own
    // behaviour and request count.
    if (FaultRules::ServedFile served = rules.AudioFile(name); served.found) {
        if (served.gone) {
            HttpAnswer gone; // served empty: the file is gone
            gone.status = 404;
            gone.contentLength = 0;
            return gone;
        }
        body.bytes = served.bytes;
        if (behaviour == Behaviour::Normal) behaviour = served.behaviour, earlier = served.earlierRequests;
    }
    if (!body.Found()) body = service.OpenTrack(name);
    if (!body.Found()) return MusicServer::NotFound();
    if (behaviour == Behaviour::Normal) return service.AnswerTrack(body, request);
    return AnswerAs(behaviour, service.TrackBytes(body), "audio/mpeg", request, earlier);
}
