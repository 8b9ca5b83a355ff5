#pragma once
// The audio search page in the service's markup: per track a play button whose handler call
// carries the stream address's numbers, a performer line and a duration line. Windows-1251.
#include "catalogue.h"

#include <string>
#include <vector>

// The words a search looks for: the query's words as the index tokenizes them, or (Within) as
// they stand between spaces; folded.
std::vector<std::string> QueryWords(const std::string& query, WordMatch matching);

// The page for the tracks found; with marks, the words of the query (UTF-8) that a title holds
// are marked, whole words each.
std::string ResultsPage(const std::vector<CatalogueTrack>& tracks, const std::string& query, WordMatch matching, bool marks = true);
