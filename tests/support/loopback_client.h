#pragma once
// A client connection to a server on loopback, from a loopback address of the test's choosing,
// that sends bytes as it is told and reads answers whole.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

// A client connection from a loopback address of the test's choosing (127.0.0.N).
class Client {
  public:
    explicit Client(int port, const char* from = "127.0.0.1", int receiveBuffer = 0) {
        socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, from, &local.sin_addr);
        bind(socket, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(std::uint16_t(port));
        inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        connected = connect(socket, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0;
    }
    ~Client() {
        if (socket >= 0) close(socket);
    }
    bool connected = false;

    bool Send(const std::string& bytes) {
        return ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Up to most bytes that arrive within the time; "" at the end of the connection or none.
    std::string Receive(std::size_t most, std::chrono::milliseconds within) {
        pollfd wait{socket, POLLIN, 0};
        if (poll(&wait, 1, int(within.count())) <= 0) return {};
        std::string bytes(most, '\0');
        ssize_t got = recv(socket, bytes.data(), most, 0);
        bytes.resize(got > 0 ? std::size_t(got) : 0);
        return bytes;
    }
    // Whether the server ended the connection within the time.
    bool Ended(std::chrono::milliseconds within) {
        auto until = std::chrono::steady_clock::now() + within;
        while (std::chrono::steady_clock::now() < until) {
            pollfd wait{socket, POLLIN, 0};
            if (poll(&wait, 1, 50) > 0) {
                char byte;
                ssize_t got = recv(socket, &byte, 1, 0);
                if (got <= 0) return true;
            }
        }
        return false;
    }
    // One whole answer: its head, and the body its Content-Length gives; empty head when none
    // came within the time.
    struct Answer {
        std::string head, body;
        int status = 0;
        std::string Header(const std::string& name) const {
            std::size_t at = head.find("\r\n" + name + ": ");
            if (at == std::string::npos) return {};
            at += name.size() + 4;
            return head.substr(at, head.find("\r\n", at) - at);
        }
    };
    Answer Read(std::chrono::milliseconds within = std::chrono::seconds(3), bool headOnly = false) {
        Answer answer;
        auto until = std::chrono::steady_clock::now() + within;
        while (pending.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < until) {
            std::string more = Receive(65536, std::chrono::milliseconds(50));
            if (more.empty() && Ended(std::chrono::milliseconds(0))) break;
            pending += more;
        }
        std::size_t end = pending.find("\r\n\r\n");
        if (end == std::string::npos) return answer;
        answer.head = pending.substr(0, end + 2);
        pending.erase(0, end + 4);
        answer.status = std::atoi(answer.head.c_str() + 9);
        std::size_t length = headOnly ? 0 : std::size_t(std::atoll(answer.Header("Content-Length").c_str()));
        while (pending.size() < length && std::chrono::steady_clock::now() < until) {
            std::string more = Receive(length - pending.size(), std::chrono::milliseconds(50));
            pending += more;
        }
        answer.body = pending.substr(0, length);
        pending.erase(0, std::min(length, pending.size()));
        return answer;
    }

    int socket = -1;
    std::string pending;
};

std::string Request(const std::string& host, const std::string& target, const std::string& cookie = "",
                    const std::string& more = "", const std::string& method = "GET") {
    return method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + (cookie.empty() ? "" : "Cookie: " + cookie + "\r\n") +
           more + "\r\n";
}

