/*
 * Turns the outcome of the digest and signature checks into a form body that names the failed
 * check, posts it and logs the answer.
 */
#include "telemetry/failure_report.h"

#include <cstdio>
#include "diaglog/diagnostic_log.h"
#include "platform/http.h"

std::string FailureReportBody(bool md5Ok, bool signatureOk, int downloaderId, int configSource) {
  const char* format = nullptr;
  // Must come first, since the next branch would also match a double failure. Downloader 7 with
  // source 2 gives "pid=7&type=2&exception_code=MD5_Hash_Check_Fail_Cfg2".
  if (!md5Ok && !signatureOk) {
    format = "pid=%d&type=2&exception_code=MD5_Hash_Check_Fail_Cfg%d";
  } else if (!md5Ok) {
    format = "pid=%d&type=2&exception_code=MD5_Check_Fail_Cfg%d";
  } else if (!signatureOk) {
    format = "pid=%d&type=2&exception_code=Hash_Check_Fail_Cfg%d";
  } else {
    return {};
  }
  char body[1024];
  std::snprintf(body, sizeof body, format, downloaderId, configSource);
  return body;
}

void SendFailureReport(bool md5Ok, bool signatureOk, int downloaderId, int configSource,
                       const std::string& exceptionUrl) {
  const std::string body = FailureReportBody(md5Ok, signatureOk, downloaderId, configSource);
  if (body.empty()) return;
  std::string response;
  const int result = platform::HttpPost(exceptionUrl, body, response);
  LOG(INFO) << " Send error report: " << body << ", response is " << OutsideText(response)
            << ", return " << result;
}
