// HTTP plumbing of the testbed service: the shared context of the handlers, the router that
// wraps every handler with fault injection and JSON error replies, and reply helpers.
#pragma once

#include "faults.h"
#include "node_listeners.h"
#include "real_nodes.h"
#include "service_state.h"
#include "support.h"

#include <httplib.h>

#include <functional>
#include <string>

namespace nimbo::testbed {

struct ServiceContext {
  ServiceState& state;
  NodeListeners& listeners;
  Faults& faults;
  std::string origin;  // "https://127.0.0.1:PORT", the base of every link the service makes
  RealNodes* realNodes = nullptr;  // real proxy servers behind the nodes, when a core was given
  std::string ruleSetDir;          // served under /rules/ when set
};

using RouteHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

class Router {
 public:
  Router(httplib::Server& server, Faults& faults);

  // `pattern` is a regular expression over the whole path; groups are in request.matches.
  void get(const std::string& pattern, RouteHandler handler);
  void post(const std::string& pattern, RouteHandler handler);

  // Installs the catch-all 404 reply, the error replies of the HTTP layer (unparsable
  // requests, bodies over the size cap) and the request log. Call after all routes.
  void finish();

 private:
  RouteHandler wrap(RouteHandler handler);

  httplib::Server& server_;
  Faults& faults_;
};

void replyJson(httplib::Response& response, int status, const Json& body);
void replyError(httplib::Response& response, int status, const std::string& code,
                const std::string& message = {});
void replyNoContent(httplib::Response& response);

// The token of an "Authorization: Bearer TOKEN" header; empty when there is none.
std::string bearerToken(const httplib::Request& request);

void installServiceRoutes(Router& router, ServiceContext& context);
void installControlRoutes(Router& router, ServiceContext& context);

// Creates the demo account (verified, active, with devices and notifications) unless an
// account with that e-mail exists.
void ensureDemoAccount(ServiceContext& context, const std::string& email,
                       const std::string& password);

}  // namespace nimbo::testbed
