/*
 * Registers request handlers on an httplib server so that a request first meets fault injection,
 * then its handler, with thrown errors turned into JSON replies. A per-thread flag ties the stages
 * together: the pre-routing hook clears it, the wrapper sets it when a fault supplies the reply,
 * and the error handler reads it to leave that reply alone. The catch-all patterns must be
 * registered last, because httplib tries patterns in registration order and ".*" would hide later
 * routes.
 */
#include "routes.h"

#include <cstdio>
#include <utility>

namespace nimbo::testbed {

namespace {

// Set while the current request on this worker thread is answered by an injected fault, so
// that the HTTP layer's error filler leaves its body alone.
thread_local bool faultAnswered = false;

// A prefix test: "/testbed/x" matches, plain "/testbed" does not. Matching paths skip fault
// lookup, so a fault cannot cut off the control routes.
bool isControlPath(const std::string& path) { return path.rfind("/testbed/", 0) == 0; }

}  // namespace

void replyJson(httplib::Response& response, int status, const Json& body) {
  response.status = status;
  response.set_content(dumpJson(body), "application/json");
}

void replyError(httplib::Response& response, int status, const std::string& code,
                const std::string& message) {
  Json body{{"error", code}};
  if (!message.empty()) body["message"] = message;
  replyJson(response, status, body);
}

void replyNoContent(httplib::Response& response) {
  response.status = 204;
  response.body.clear();
}

std::string bearerToken(const httplib::Request& request) {
  std::string header = request.get_header_value("Authorization");
  constexpr std::string_view kScheme = "bearer ";
  // The scheme is compared in lower case, but the token is cut from the original header and keeps
  // its case. A header no longer than the seven characters of the scheme holds no token.
  if (header.size() <= kScheme.size() || toLower(header.substr(0, kScheme.size())) != kScheme) {
    return {};
  }
  return trim(header.substr(kScheme.size()));
}

Router::Router(httplib::Server& server, Faults& faults) : server_(server), faults_(faults) {
  server_.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
    faultAnswered = false;
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

void Router::get(const std::string& pattern, RouteHandler handler) {
  server_.Get(pattern, wrap(std::move(handler)));
}

void Router::post(const std::string& pattern, RouteHandler handler) {
  server_.Post(pattern, wrap(std::move(handler)));
}

RouteHandler Router::wrap(RouteHandler handler) {
  // The stored handler captures this router, which must therefore live as long as the server can
  // dispatch requests.
  return [this, handler = std::move(handler)](const httplib::Request& request,
                                              httplib::Response& response) {
    if (!isControlPath(request.path)) {
      if (auto fault = faults_.take(request.method, request.path)) {
        // A fault with only a stall delays the request and then lets the real handler answer; one
        // with a status ends it here.
        if (fault->stallMs > 0) faults_.stall(fault->stallMs);
        if (fault->status) {
          faultAnswered = true;
          response.status = *fault->status;
          if (!fault->location.empty()) response.set_header("Location", fault->location);
          if (!fault->body.empty()) response.set_content(fault->body, fault->contentType);
          return;
        }
      }
    }
    try {
      handler(request, response);
    } catch (const ApiError& error) {
      // An ApiError reaches the client with its own status and code; other exceptions are logged
      // in full and answered only as internal_error.
      replyError(response, error.status(), error.code(), error.message());
    } catch (const std::exception& error) {
      std::fprintf(stderr, "[testbed] %s %s failed: %s\n", request.method.c_str(),
                   request.path.c_str(), error.what());
      replyError(response, 500, "internal_error");
    }
  };
}

void Router::finish() {
  // Wrapped like a normal route, so unknown paths can be hit by faults too.
  RouteHandler notFound =
      wrap([](const httplib::Request&, httplib::Response&) { throw ApiError(404, "not_found"); });
  server_.Get(".*", notFound);
  server_.Post(".*", notFound);
  server_.Put(".*", notFound);
  server_.Patch(".*", notFound);
  server_.Delete(".*", notFound);
  server_.Options(".*", notFound);

  // Replies the HTTP layer makes by itself (a request it cannot parse, a body over the cap,
  // an unknown method) come without a body; give them the service's JSON error shape.
  server_.set_error_handler(httplib::Server::HandlerWithResponse(
      [](const httplib::Request&, httplib::Response& response) {
        bool injected = std::exchange(faultAnswered, false);
        // Bodies already written by replyError are kept. What remains has no body: a 413, for
        // example, goes out as status 400 with the size message.
        if (injected || !response.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        if (response.status == 404) {
          replyError(response, 404, "not_found");
        } else {
          replyError(response, 400, "invalid_request",
                     response.status == 413 ? "the body is larger than 1 MiB"
                                            : "the request could not be read");
        }
        return httplib::Server::HandlerResponse::Handled;
      }));

  // Catches what escapes the wrapper, such as a thrown value not derived from std::exception.
  server_.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        replyError(response, 500, "internal_error");
      });

  server_.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    std::fprintf(stderr, "[testbed] %s %s -> %d (%zu bytes)\n", request.method.c_str(),
                 request.path.c_str(), response.status, response.body.size());
  });
}

}  // namespace nimbo::testbed
