// The diagnostic log's line for each exchange. Internal to the HTTP client,
// used only while the log is on.
#pragma once

#include <functional>

#include "core/base/result.h"
#include "core/http/client.h"

namespace quorvel::http {

// Runs `run` with `request` and a sink that passes everything on to `sink`
// while noting the status, when the head came and how many bytes followed,
// then writes one line:
//   "<METHOD> <url> [<label>]: <status> <media type>, head in <n> ms,
//    <bytes> bytes in <n> ms"
// or, when there was no response, "... : failed in <n> ms: <kind>: <detail>".
// The URL is shown without its user information and query; no header or
// body is ever shown.
Result<StreamEnd> stream_logged(
    const Request& request, BodySink& sink,
    const std::function<Result<StreamEnd>(const Request&, BodySink&)>& run);

}  // namespace quorvel::http
