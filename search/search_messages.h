#pragma once
// What the empty list says when a search lists nothing (Windows-1251).
#include "../platform/web/web.h"

#include <string>

// "Ничего не найдено": the page came and held no track.
extern const std::string NothingFoundText;
// "Ключ сервера не тот, которому доверяли: связь отклонена"
extern const std::string UntrustedKeyText;
// Why the page did not come: "Нет связи с сервером", "Сервер ответил 500", "Сервер не ответил",
// "Связь прервалась", "Не удалось записать страницу", UntrustedKeyText or "Сервер не отвечает
// по HTTPS".
std::string SearchFailureText(const FetchOutcome& outcome);
