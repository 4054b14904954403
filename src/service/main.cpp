// yunxia-account-service: the account service as a program of its own.
#include "platform/HostPort.h"
#include "platform/Settings.h"
#include "service/AccountHttpServer.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <pthread.h>
#include <string>
#include <thread>

namespace {

// The options, then the settings of the table that the service reads.
std::string UsageText()
{
    return "usage: yunxia-account-service [--listen HOST:PORT] [--db STORE] [--pwhash standard|minimum]\n"
           "                              [--trusted-proxy ADDRESS] [--version]\n"
           "\n"
           "Serves the account scripts under /cn/tarn/tarn_userdb/ over HTTP, and GET /healthz.\n"
           "  --listen HOST:PORT  address to listen on (default 127.0.0.1:8080; port 0 picks a free one)\n"
           "  --db STORE          the accounts: a SQLite file (or sqlite:PATH; created 0600) or a\n"
           "                      PostgreSQL URI postgresql://... or libpq key=value string\n"
           "                      (default: YUNXIA_ACCOUNT_DB, else accounts.sqlite)\n"
           "  --pwhash COST       cost of new password hashes: standard (default; Argon2id, 19 MiB,\n"
           "                      2 passes) or minimum (tests only: needs YUNXIA_ALLOW_MINIMUM_PWHASH=1)\n"
           "  --trusted-proxy A   the proxy's address: from that peer, X-Real-IP names the client\n"
           "                      (default: YUNXIA_SERVICE_TRUSTED_PROXY)\n"
           "The public account 1000 gets the password of YUNXIA_PUBLIC_PASSWORD.\n"
           "Put a TLS-terminating proxy in front when it is reached over a network.\n"
           "Stops cleanly on SIGTERM or SIGINT, after answering the requests in flight.\n"
           "\n"
           "Settings (environment variables; a malformed value stops the service at start):\n"
        + yunxia::settings::HelpText(yunxia::settings::kService);
}

// db and trustedProxy are optional so that main can tell an option left out from one given as an
// empty string: only the one left out falls back to the setting from the environment.
struct SOptions {
    std::string listen = "127.0.0.1:8080";
    std::optional<std::string> db;
    std::optional<std::string> trustedProxy;
    bool minimumCost = false;
};

// 0 ok, 1 --help, 2 usage error, 3 --version.
int ReadOptions(int argc, char** argv, SOptions& options)
{
    // Words are read left to right. The first --help or --version ends the reading, whatever
    // follows it, and an option given twice keeps its last value.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h")
            return 1;
        if (arg == "--version")
            return 3;
        // From here on each option needs a value, so any other word standing last, even an unknown
        // one, is reported as lacking its value.
        if (i + 1 >= argc) {
            std::fprintf(stderr, "yunxia-account-service: %s needs a value\n", arg.c_str());
            return 2;
        }
        // The value is consumed here and is not looked at as an option itself: in "--db --help"
        // the store is named "--help" and no help is shown.
        std::string value = argv[++i];
        if (arg == "--listen") {
            options.listen = value;
        } else if (arg == "--db") {
            options.db = value;
        } else if (arg == "--trusted-proxy") {
            options.trustedProxy = value;
        } else if (arg == "--pwhash" && (value == "standard" || value == "minimum")) {
            options.minimumCost = value == "minimum";
        } else {
            // A --pwhash with a cost other than the two accepted words ends up here too, which is
            // why the message prints the value next to the option.
            std::fprintf(stderr, "yunxia-account-service: unknown option %s %s\n", arg.c_str(), value.c_str());
            return 2;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    SOptions options;
    // Help that was asked for goes to stdout with exit code 0. After a usage error the same text
    // follows the specific message on stderr, with code 2. Both happen before the environment is
    // read, so a malformed setting cannot keep --help or --version from answering.
    switch (ReadOptions(argc, argv, options)) {
    case 1: std::fputs(UsageText().c_str(), stdout); return 0;
    case 2: std::fputs(UsageText().c_str(), stderr); return 2;
    case 3: std::printf("yunxia-account-service %s\n", YUNXIA_VERSION); return 0;
    default: break;
    }
    std::string settingsError;
    const auto settings = yunxia::settings::ReadFromEnvironment(yunxia::settings::kService, settingsError);
    if (!settings) {
        std::fprintf(stderr, "yunxia-account-service: %s\n", settingsError.c_str());
        return 1;
    }
    // Hashes of the minimum cost fall to a guesser in no time: never on real accounts.
    if (options.minimumCost && !settings->m_bMinimumHashAllowed) {
        std::fprintf(stderr, "yunxia-account-service: --pwhash minimum is for tests only "
                             "(set YUNXIA_ALLOW_MINIMUM_PWHASH=1)\n");
        return 2;
    }
    const yunxia::EHashCost cost = options.minimumCost ? yunxia::EHashCost::Minimum : yunxia::EHashCost::Standard;
    const std::string db = options.db.value_or(settings->m_strAccountDb);
    const std::string trustedProxy = options.trustedProxy.value_or(settings->m_strTrustedProxy);
    // Port 0 (any free port) is not a server field's port, so it is taken off first.
    const bool anyPort = options.listen.size() > 2 && options.listen.ends_with(":0");
    yunxia::HostPort address = yunxia::ParseHostPort(
        anyPort ? options.listen.substr(0, options.listen.size() - 2) : options.listen, 8080);
    if (anyPort)
        address.port = 0;
    if (!address.ok || address.host.empty()) {
        std::fprintf(stderr, "yunxia-account-service: bad --listen address\n");
        return 2;
    }

    // Signals are taken by one thread with sigwait, so that stopping the server happens
    // outside a signal handler. Block them before any other thread starts.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Threads inherit the mask of the thread that creates them, so blocking here covers those
    // started later. A thread without the mask could receive SIGTERM with its default action,
    // which ends the process at once.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection its client has closed then fails with an error in that call instead
    // of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    std::string error;
    // The store, the service on top of it and the server on top of that are declared in this
    // order, so they are destroyed in reverse and each outlives what was built on it.
    auto store = yunxia::OpenAccountStore(db, settings->m_uAccountDbPool, error);
    if (!store) {
        std::fprintf(stderr, "yunxia-account-service: %s\n", error.c_str());
        return 1;
    }
    yunxia::SThrottlePolicy policy;
    policy.signUpsAllowed = static_cast<std::uint32_t>(settings->m_uSignUpsPerAddress);
    yunxia::CAccountService service(*store, cost, policy);
    // Done before Bind, so no client can connect while the public account is not yet set up.
    if (!service.SeedPublicAccount(settings->m_strPublicPassword)) {
        std::fprintf(stderr, "yunxia-account-service: cannot set up the public account\n");
        return 1;
    }
    yunxia::SHttpLimits limits;
    limits.connectionsPerAddress = settings->m_uConnectionsPerAddress;
    limits.headDeadline = std::chrono::seconds(settings->m_uHeaderTimeoutSeconds);
    yunxia::CAccountHttpServer server(service, limits, trustedProxy);
    int port = server.Bind(address.host, address.port);
    if (port <= 0) {
        std::fprintf(stderr, "yunxia-account-service: cannot listen on %s\n", options.listen.c_str());
        return 1;
    }
    // An IPv6 host gets its brackets back, so that "::1" with port 8080 reads "[::1]:8080" and the
    // port stays distinguishable.
    std::string shown = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    std::printf("listening on %s:%d\n", shown.c_str(), port);
    // Into a pipe or file stdout is fully buffered; without the flush a program that started this
    // one with port 0 might not learn the chosen port while the server runs.
    std::fflush(stdout);

    std::thread stopper([&server, stopSignals] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        std::fprintf(stderr, "yunxia-account-service: stopping on signal %d\n", signal);
        server.Stop();
    });
    bool ran = server.Run();
    // SIGTERM is blocked in the stopper as well, so this ends its sigwait and not the process. If
    // a real signal came first, sigwait has already been satisfied.
    if (!ran) {
        // Wake the stopper so it can be joined.
        pthread_kill(stopper.native_handle(), SIGTERM);
    }
    // Needed on both paths: the stopper uses server by reference, and destroying a std::thread
    // that is still joinable terminates the program.
    stopper.join();
    return ran ? 0 : 1;
}
