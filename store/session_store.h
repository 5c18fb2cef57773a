// The "sessions" store: the list of sessions, the active one, each session's chat messages
// for this run, the chat provider of the input bar and the token budget with its warning.
//
// Memory only: callers write a session record with the database's saveSession where a
// change must outlast the run. Interface thread only (checked at every mutator). Every
// change notifies subscribers once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/observable.h"
#include "base/thread_check.h"
#include "model/types.h"
#include "store/types.h"

namespace store {

inline constexpr std::size_t MAX_MESSAGES = 20;
inline constexpr double TOKEN_WARNING_RATIO = 0.8;

struct SessionOptions {
  base::Choice<SessionOrigin> origin = SessionOrigin::kInternal;
  std::optional<std::string> query;
  std::optional<std::string> url;
  std::optional<std::string> subtitle;
  std::optional<base::Choice<model::ParserMode>> parserMode;
};

class SessionStore : public base::Observable {
 public:
  const std::vector<Session>& sessions() const { return sessions_; }
  const std::optional<std::string>& activeSessionId() const { return activeSessionId_; }
  const base::Choice<model::Provider>& activeModel() const { return activeModel_; }
  double tokenBudget() const { return tokenBudget_; }

  // The active session, or null; the pointer is valid until the next change.
  const Session* activeSession() const;
  // The session `id`, or null; the pointer is valid until the next change.
  const Session* session(const std::string& id) const;
  // Pinned before unpinned, then newest updated_at first; a stable sort.
  std::vector<Session> sortedSessions() const;
  bool tokenWarning() const;

  // Replaces the list (start-up, with the database's order); the active id is kept as is.
  void setSessions(std::vector<Session> sessions);
  void setActiveModel(base::Choice<model::Provider> model);
  void setTokenBudget(double budget);

  // A new session at the front of the list, made active, with an empty conversation.
  Session createSession(std::string title, SessionOptions options = {});
  // An existing record (an import) at the front, made active, its conversation emptied.
  void addExistingSession(Session session);
  void setActive(const std::string& id);
  std::vector<model::ChatMessage> getMessages(const std::string& id) const;
  void appendMessage(const std::string& id, model::ChatMessage message);
  void updateTokenCount(const std::string& id, std::int64_t tokens);
  void renameSession(const std::string& id, std::string title);
  void setSubtitle(const std::string& id, std::optional<std::string> subtitle);
  void togglePin(const std::string& id);
  // Removes the session and its conversation; when it was active, the first remaining
  // session in list order becomes active, or none.
  void deleteSession(const std::string& id);
  // Applies `change` to the session's record (the extract flow fills an empty session in
  // place); unknown ids change nothing.
  template <typename Change>
  void updateSession(const std::string& id, Change change) {
    thread_.check("updateSession");
    if (Session* session = find(id)) {
      change(*session);
      notify();
    }
  }

 private:
  Session* find(const std::string& id);

  std::vector<Session> sessions_;
  std::optional<std::string> activeSessionId_;
  base::Choice<model::Provider> activeModel_ = model::Provider::kClaude;
  double tokenBudget_ = 100000;
  std::unordered_map<std::string, std::vector<model::ChatMessage>> messages_;
  base::ThreadCheck thread_{"sessions"};
};

}  // namespace store
