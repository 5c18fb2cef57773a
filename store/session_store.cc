/*
 * Answers lookups and applies changes to an in-memory list of sessions and to a separate map of
 * messages keyed by session id. The active session is held as an id and looked up when asked for,
 * so it outlives a replaced list and may name a session the list lacks. A change checks the
 * thread, alters the state and then notifies; edits to one record go through updateSession, which
 * does the notifying.
 */
#include "store/session_store.h"

#include <algorithm>
#include <utility>

#include "base/clock.h"
#include "base/random.h"

namespace store {

Session* SessionStore::find(const std::string& id) {
  // Casting const away is sound because this method runs on a non-const store, whose list elements
  // are themselves mutable.
  return const_cast<Session*>(std::as_const(*this).session(id));
}

const Session* SessionStore::session(const std::string& id) const {
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [&](const Session& s) { return s.id == id; });
  return it == sessions_.end() ? nullptr : &*it;
}

const Session* SessionStore::activeSession() const {
  return activeSessionId_ ? session(*activeSessionId_) : nullptr;
}

std::vector<Session> SessionStore::sortedSessions() const {
  // Sorting a copy leaves sessions_ in list order, which deleteSession uses to choose the next
  // active session.
  auto sorted = sessions_;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Session& a, const Session& b) {
    if (a.pinned != b.pinned) return a.pinned;
    return a.updated_at > b.updated_at;
  });
  return sorted;
}

// With a zero budget and nothing spent the quotient is 0/0, a NaN, and the comparison gives false.
bool SessionStore::tokenWarning() const {
  const Session* active = activeSession();
  if (!active) return false;
  // A zero budget warns once any token is spent (the quotient is infinite) and not before.
  return static_cast<double>(active->token_count) / tokenBudget_ >= TOKEN_WARNING_RATIO;
}

void SessionStore::setSessions(std::vector<Session> sessions) {
  thread_.check("setSessions");
  sessions_ = std::move(sessions);
  notify();
}

void SessionStore::setActiveModel(base::Choice<model::Provider> model) {
  thread_.check("setActiveModel");
  activeModel_ = std::move(model);
  notify();
}

void SessionStore::setTokenBudget(double budget) {
  thread_.check("setTokenBudget");
  tokenBudget_ = budget;
  notify();
}

Session SessionStore::createSession(std::string title, SessionOptions options) {
  thread_.check("createSession");
  Session session;
  session.id = base::newUuid();
  session.title = std::move(title);
  session.created_at = session.updated_at = base::nowMs();
  session.origin = std::move(options.origin);
  session.query = std::move(options.query);
  session.url = std::move(options.url);
  session.subtitle = std::move(options.subtitle);
  session.parserMode = std::move(options.parserMode);
  // The list gets a copy because session is still needed below; the record returned is a snapshot
  // that later changes don't reach.
  sessions_.insert(sessions_.begin(), session);
  activeSessionId_ = session.id;
  messages_[session.id].clear();
  notify();
  return session;
}

void SessionStore::addExistingSession(Session session) {
  thread_.check("addExistingSession");
  // The id is read before the record is moved into the list, which would leave it unspecified.
  activeSessionId_ = session.id;
  messages_[session.id].clear();
  sessions_.insert(sessions_.begin(), std::move(session));
  notify();
}

void SessionStore::setActive(const std::string& id) {
  thread_.check("setActive");
  activeSessionId_ = id;
  // try_emplace adds an empty conversation only when there is none, so switching back keeps the
  // earlier messages.
  messages_.try_emplace(id);
  notify();
}

std::vector<model::ChatMessage> SessionStore::getMessages(const std::string& id) const {
  auto it = messages_.find(id);
  return it == messages_.end() ? std::vector<model::ChatMessage>{} : it->second;
}

void SessionStore::appendMessage(const std::string& id, model::ChatMessage message) {
  thread_.check("appendMessage");
  auto& list = messages_[id];
  list.push_back(std::move(message));
  // With 21 entries this erases just the first. The size test keeps end() - MAX_MESSAGES from
  // pointing before begin().
  if (list.size() > MAX_MESSAGES) list.erase(list.begin(), list.end() - MAX_MESSAGES);
  notify();
}

void SessionStore::updateTokenCount(const std::string& id, std::int64_t tokens) {
  thread_.check("updateTokenCount");
  // tokens is added to the count, not stored as the total. The new updated_at can move the session
  // up in sortedSessions. A notify() here would report the change twice.
  updateSession(id, [&](Session& s) {
    s.token_count += tokens;
    s.updated_at = base::nowMs();
  });
}

void SessionStore::renameSession(const std::string& id, std::string title) {
  thread_.check("renameSession");
  updateSession(id, [&](Session& s) { s.title = std::move(title); });
}

void SessionStore::setSubtitle(const std::string& id, std::optional<std::string> subtitle) {
  thread_.check("setSubtitle");
  updateSession(id, [&](Session& s) { s.subtitle = std::move(subtitle); });
}

void SessionStore::togglePin(const std::string& id) {
  thread_.check("togglePin");
  updateSession(id, [](Session& s) { s.pinned = !s.pinned; });
}

void SessionStore::deleteSession(const std::string& id) {
  thread_.check("deleteSession");
  auto it = std::find_if(sessions_.begin(), sessions_.end(),
                         [&](const Session& s) { return s.id == id; });
  if (it == sessions_.end()) return;
  sessions_.erase(it);
  messages_.erase(id);
  if (activeSessionId_ == id) {
    // front() is read after the erase, so it can't be the record just removed.
    activeSessionId_ =
        sessions_.empty() ? std::nullopt : std::optional<std::string>(sessions_.front().id);
  }
  notify();
}

}  // namespace store
