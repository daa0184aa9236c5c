/*
 * Reads the server's command line into TServerOptions, checking each value as it comes and
 * stopping at the first error, with a message naming the option. Every option takes a value except
 * --help and --review. A repeated option overwrites the earlier value, except --read-database,
 * which collects one replica per use. DatabaseOf settles which database to use from the options
 * and the environment, and ServerUsage holds the --help text.
 */
#include "server/ServerOptions.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstdlib>
#include <libpq-fe.h>

namespace {

// The whole text must be a decimal number inside least..most inclusive. from_chars accepts a
// leading '-' but no '+' and no spaces, so " 8" and "+8" fail, while "-1" fails only on the range
// check. value may be written even when the result is false.
bool ParseNumber(const std::string& text, int least, int most, int& value) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && !text.empty() &&
           value >= least && value <= most;
}

// ADDRESS:PORT, or [ADDRESS]:PORT for an IPv6 address.
bool ParseListen(const std::string& text, TServerOptions& options) {
    // The last colon splits host from port, so colons inside an IPv6 address stay in the host:
    // "[::1]:8080" gives host "::1" and port 8080. A colon in front (":8080") and empty brackets
    // ("[]:80") are both refused.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty())
        return false;
    options.ListenHost = host;
    // The port is 0..65535; 0 asks for any free port.
    return ParseNumber(text.substr(colon + 1), 0, 65535, options.ListenPort);
}

// Whether a libpq connection string or URI holds a password.
bool HoldsPassword(const std::string& connection) {
    char* error = nullptr;
    // PQconninfoParse reads both the key=value form and the URI form. On failure it returns null
    // with a message that the caller must free with PQfreemem.
    PQconninfoOption* options = PQconninfoParse(connection.c_str(), &error);
    if (error != nullptr)
        PQfreemem(error);
    if (options == nullptr)
        return false; // libpq says what is wrong when it is used
    bool password = false;
    // The option array ends at a null keyword. A password given as an empty value does not count.
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option)
        if (std::string(option->keyword) == "password" && option->val != nullptr &&
            option->val[0] != '\0')
            password = true;
    PQconninfoFree(options);
    return password;
}

// COMPUTER:KIND, KIND one of hw, sw, emulation.
bool ParseEntry(const std::string& text, TServerOptions& options) {
    // Splits at the first colon. The id must be a whole number from 1: "12:hw" gives computer 12
    // and kind 0, while "0:hw", "12:" and "12:HW" are refused.
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    const std::string id = text.substr(0, colon);
    const auto [end, error] =
        std::from_chars(id.data(), id.data() + id.size(), options.ReviewComputer);
    if (error != std::errc() || end != id.data() + id.size() || options.ReviewComputer < 1)
        return false;
    // The same order as the server's kinds, so ReviewKind can index them directly.
    const char* const kinds[] = {"hw", "sw", "emulation"};
    for (std::int32_t k = 0; k < 3; ++k)
        if (text.substr(colon + 1) == kinds[k]) {
            options.ReviewKind = k;
            return true;
        }
    return false;
}

} // namespace

// --help does not stop the parsing: the arguments after it are still checked, and an error in them
// still fails. --review, --accept and --reject may appear once in total, and the check comes
// before their value is read.
std::optional<TServerOptions> ParseServerOptions(const std::vector<std::string>& arguments,
                                                 std::string* error) {
    TServerOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& name = arguments[i];
        if (name == "--help" || name == "-h") {
            options.Help = true;
            continue;
        }
        // --review takes no value: it sets List and moves on before the value handling below.
        const bool review = name == "--review" || name == "--accept" || name == "--reject";
        if (review && options.Review != TReviewAction::None) {
            *error = "--review, --accept and --reject exclude each other";
            return std::nullopt;
        }
        if (name == "--review") {
            options.Review = TReviewAction::List;
            continue;
        }
        // Any name not listed here is unknown, so every option that reaches the code below takes a
        // value.
        if (name != "--listen" && name != "--database" && name != "--read-database" &&
            name != "--database-connections" && name != "--uploads-per-minute" &&
            name != "--upload-memory" && name != "--trusted-proxy" && !review) {
            *error = "unknown option " + name + "; see --help";
            return std::nullopt;
        }
        // An option that is the last argument has no value to read.
        if (i + 1 == arguments.size()) {
            *error = name + " needs a value; see --help";
            return std::nullopt;
        }
        // Consumes the value, so the loop does not read it again as an option.
        const std::string& value = arguments[++i];
        if (name == "--listen" && !ParseListen(value, options)) {
            *error = "--listen: ADDRESS:PORT, for example 127.0.0.1:8080";
            return std::nullopt;
        }
        if (name == "--database" || name == "--read-database") {
            // Every user of the machine reads the command lines of its processes.
            if (HoldsPassword(value)) {
                *error = name +
                         ": no password on the command line, where every user of this "
                         "computer reads it; put it in the server user's ~/.pgpass (or the file "
                         "PGPASSFILE names) or give the connection in STENDOGRAPH_DATABASE";
                return std::nullopt;
            }
        }
        if (name == "--database")
            options.Database = value;
        if (name == "--read-database")
            options.ReadDatabases.push_back(value);
        if (name == "--trusted-proxy") {
            // in6_addr is large enough for either family, so one buffer serves both tries. The
            // address is kept as the text given, not in its parsed form.
            in6_addr address{};
            if (inet_pton(AF_INET, value.c_str(), &address) != 1 &&
                inet_pton(AF_INET6, value.c_str(), &address) != 1) {
                *error = "--trusted-proxy: an IPv4 or IPv6 address, for example 127.0.0.1";
                return std::nullopt;
            }
            options.TrustedProxy = value;
        }
        // Review is set only after the entry parses, so a failed --accept leaves no half-set
        // action behind.
        if (review && !ParseEntry(value, options)) {
            *error = name + ": COMPUTER:KIND, for example 12:hw (KIND hw, sw or emulation)";
            return std::nullopt;
        }
        if (review)
            options.Review = name == "--accept" ? TReviewAction::Accept : TReviewAction::Reject;
        // From 1 to 64. The default 0, meaning one per core, cannot be given on the command line.
        if (name == "--database-connections" &&
            !ParseNumber(value, 1, 64, options.DatabaseConnections)) {
            *error = "--database-connections: a whole number from 1 to 64";
            return std::nullopt;
        }
        // From 64 to 1 << 20, that is 1,048,576 MiB.
        if (name == "--upload-memory" &&
            !ParseNumber(value, 64, 1 << 20, options.UploadMemoryMiB)) {
            *error = "--upload-memory: a whole number of MiB from 64";
            return std::nullopt;
        }
        if (name == "--uploads-per-minute" &&
            !ParseNumber(value, 1, 1000000, options.UploadsPerMinute)) {
            *error = "--uploads-per-minute: a whole number from 1";
            return std::nullopt;
        }
    }
    return options;
}

// An empty STENDOGRAPH_DATABASE counts as unset, so DefaultDatabase is used.
std::string DatabaseOf(const TServerOptions& options) {
    if (!options.Database.empty())
        return options.Database;
    const char* environment = std::getenv("STENDOGRAPH_DATABASE");
    return environment != nullptr && environment[0] != '\0' ? environment : DefaultDatabase;
}

// Its defaults and limits repeat those of TServerOptions and ParseServerOptions, so a change to
// either must be made here too.
std::string ServerUsage() {
    // One usage line and an "Options:" heading: the manual page is made from this text.
    return "Usage: stendograph-server [OPTIONS]\n"
           "\n"
           "Serves the results of every computer uploaded to it: the ranking page at /, the\n"
           "API under /api/, the chart at /chart.png and the results file at /Results.bin.\n"
           "With --review, --accept or --reject it lists or decides on the ranking entries\n"
           "held for review instead, and ends.\n"
           "\n"
           "Options:\n"
           "  --listen ADDRESS:PORT     where to listen (default 127.0.0.1:8080; port 0 takes\n"
           "                            any free port)\n"
           "  --database CONNECTION     the PostgreSQL database, as a libpq connection string or\n"
           "                            URI (default: the environment's STENDOGRAPH_DATABASE,\n"
           "                            else \"dbname=stendograph\"); the schema is created and\n"
           "                            upgraded at start; uploads go there. It takes no\n"
           "                            password: libpq reads one from ~/.pgpass, PGPASSFILE,\n"
           "                            PGPASSWORD or a service file (PGSERVICE)\n"
           "  --read-database CONNECTION\n"
           "                            a streaming replica of that database (again for more\n"
           "                            of them): the ranking, the pages, the computers and\n"
           "                            the results file are read there while it is no more\n"
           "                            than 2 s behind, else from the database\n"
           "  --database-connections N  connections to each database for each of pages and\n"
           "                            computers, results files and uploads (default one per\n"
           "                            core of this machine; with PostgreSQL on a machine of\n"
           "                            its own, that machine's cores)\n"
           "  --uploads-per-minute N    uploads taken from one address per minute (default 30)\n"
           "  --upload-memory MIB       the most MiB of upload bodies taken in at once by the\n"
           "                            whole server (default 256, four of the largest); an\n"
           "                            upload past it is answered 503 with Retry-After before\n"
           "                            its body is read\n"
           "  --trusted-proxy ADDRESS   the reverse proxy in front: its connections are not\n"
           "                            bound per address, and the rightmost address of its\n"
           "                            X-Forwarded-For lines that is not its own names the\n"
           "                            sender of each of its requests\n"
           "  --review                  lists the ranking entries held for review, each with\n"
           "                            why: far from what its adapter scores for other\n"
           "                            publishers, or into the top with too few of them\n"
           "  --accept COMPUTER:KIND    ranks the held entry of that computer and kind (hw, sw\n"
           "                            or emulation)\n"
           "  --reject COMPUTER:KIND    keeps that entry out of the ranking, held or ranked\n"
           "  --help                    this text\n"
           "\n"
           "The server refuses to run as root.\n";
}
