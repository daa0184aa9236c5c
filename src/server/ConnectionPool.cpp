/*
 * Hands out database connections up to a limit. Acquire reuses an idle connection, opens a new one
 * while under the limit, or queues the caller until Release, DropIdle or a failed connect frees a
 * slot; ServeWaiting then serves the queue in arrival order. connectionsMade_ counts connections
 * open, handed out or still being opened, all under mutex_, while connections are opened outside
 * it.
 */
#include "server/ConnectionPool.h"

#include <algorithm>

// A limit of zero or less still allows one connection; the statement lists are joined in order,
// and every connection prepares all of them.
TConnectionPool::TConnectionPool(std::string connectionString, int connections,
                                 std::vector<std::span<const TStatement>> statements)
    : connectionString_(std::move(connectionString)), connectionLimit_(std::max(1, connections)) {
    for (const auto& list : statements)
        statements_.insert(statements_.end(), list.begin(), list.end());
}

TConnectionPool::~TConnectionPool() = default;

std::unique_ptr<pqxx::connection> TConnectionPool::ConnectAlone() {
    try {
        return std::make_unique<pqxx::connection>(connectionString_);
    } catch (const pqxx::failure& error) {
        throw TDatabaseError(std::string("cannot connect to the database: ") + error.what());
    }
}

std::unique_ptr<pqxx::connection> TConnectionPool::Connect() {
    auto connection = ConnectAlone();
    try {
        // The statements are short or work through arrays whose size the planner cannot know;
        // compiling them to machine code costs more (75 ms for an upload's) than it saves.
        connection->set_variable("jit", "off");
        // Stored bytes come as hex digits, the one form the server decodes itself.
        connection->set_variable("bytea_output", "hex");
        for (const TStatement& statement : statements_)
            connection->prepare(statement.Name, statement.Text);
    } catch (const pqxx::failure& error) {
        throw TDatabaseError(std::string("the statements could not be prepared: ") + error.what());
    }
    return connection;
}

// The caller has already counted this connection; when opening fails the count is given back and a
// waiter may take the freed slot.
std::unique_ptr<pqxx::connection> TConnectionPool::ConnectCounted() {
    try {
        return Connect();
    } catch (...) {
        std::lock_guard lock(mutex_);
        --connectionsMade_;
        ServeWaiting();
        throw;
    }
}

std::unique_ptr<pqxx::connection> TConnectionPool::Acquire() {
    std::unique_lock lock(mutex_);
    // An idle connection is reused only while nobody waits, so a newcomer cannot overtake the
    // queue.
    if (waiting_.empty() && !idle_.empty()) {
        auto connection = std::move(idle_.back());
        idle_.pop_back();
        return connection;
    }
    if (waiting_.empty() && connectionsMade_ < connectionLimit_) {
        ++connectionsMade_;
        lock.unlock();
        return ConnectCounted();
    }
    TWaiter self;
    waiting_.push_back(&self);
    self.Turn.wait(lock, [&self] { return self.Served; });
    // Served without a connection means ServeWaiting counted a new one for this waiter, which
    // opens it itself.
    if (self.Connection)
        return std::move(self.Connection);
    lock.unlock();
    return ConnectCounted();
}

void TConnectionPool::Release(std::unique_ptr<pqxx::connection> connection) {
    std::lock_guard lock(mutex_);
    // A null or closed connection is not kept: its count is given back so a fresh one can be made.
    if (connection && connection->is_open())
        idle_.push_back(std::move(connection));
    else
        --connectionsMade_;
    ServeWaiting();
}

void TConnectionPool::DropIdle() {
    std::lock_guard lock(mutex_);
    // Only idle connections are dropped; those handed out stay counted until released.
    connectionsMade_ -= static_cast<int>(idle_.size());
    idle_.clear();
    ServeWaiting();
}

void TConnectionPool::ServeWaiting() {
    while (!waiting_.empty() && (!idle_.empty() || connectionsMade_ < connectionLimit_)) {
        TWaiter& next = *waiting_.front();
        waiting_.pop_front();
        if (!idle_.empty()) {
            next.Connection = std::move(idle_.back());
            idle_.pop_back();
        } else {
            ++connectionsMade_;
        }
        next.Served = true;
        // Under the mutex, so the waiter cannot have left (and taken its TWaiter) yet.
        next.Turn.notify_one();
    }
}
