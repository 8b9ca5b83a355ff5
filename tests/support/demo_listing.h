#pragma once
// Lists the five tracks of the demo's "Depeche Mode Remix" search in the ResultsList, their
// files served by the local service with the given bytes (an empty string: the file is missing).
#include "../../server/demo/demo_service.h"

#include <string>
#include <vector>

// Starts a demo service on loopback and the program against it; null when the service could not start.
DemoService* StartProgramAgainstDemoService();

// Returns the number of rows listed.
int ListDemoTracksServing(DemoService& service, const std::vector<std::string>& fileBytes,
                          const std::string& query = "Depeche Mode Remix");
