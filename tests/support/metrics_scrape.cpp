/*
 * Finds a loopback port for a server under test and fetches that server's metrics page with a
 * hand-written HTTP request over a plain TCP socket.
 */
#include "tests/support/metrics_scrape.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace testsupport {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

int freePort() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 makes bind pick an unused port, which getsockname then reads back into address.
    sockaddr_in address = loopback(0);
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    close(s);
    return ntohs(address.sin_port);
}

std::string scrapeMetrics(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    std::string reply;
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (write(s, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[65536];
            // An HTTP/1.0 server closes the connection after its reply, so the read that returns 0
            // marks the end.
            for (ssize_t n; (n = read(s, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<size_t>(n));
        }
    }
    close(s);
    // The first blank line ends the headers; a reply without one gives an empty string.
    std::size_t body = reply.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

}  // namespace testsupport
