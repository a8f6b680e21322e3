// Reading what a metrics server (the node exporter) serves, for the tests
// that check the metrics file end to end.
#pragma once

#include <string>

namespace testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago.
int freePort();
// The body of GET /metrics from 127.0.0.1:port over HTTP/1.0; empty when
// nothing answers.
std::string scrapeMetrics(int port);

}  // namespace testsupport
