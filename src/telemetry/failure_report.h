// The failure report: one form POST to the maker's exception endpoint when the downloaded
// installer fails its digest or signature check. Its answer is only logged.
#pragma once

#include <string>

#include "service_addresses.h"

// The form body for the failed checks ("pid=...&type=2&exception_code=..."); empty when both
// passed.
std::string FailureReportBody(bool md5Ok, bool signatureOk, int downloaderId, int configSource);

// Sends the report unless both checks passed, and logs the body, the answer and the libcurl
// result. Blocks for at most the POST's time-outs.
void SendFailureReport(bool md5Ok, bool signatureOk, int downloaderId, int configSource,
                       const std::string& exceptionUrl = build_settings::kExceptionUrl);
