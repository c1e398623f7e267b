/*
 * Answers the web view's requests for the page's own URI scheme. A request from our origin gets
 * the body that serve_page returns, wrapped as an in-memory stream with its content type and, if
 * there is one, its security policy; otherwise it ends with an error.
 */
#include "shell/page_scheme.hpp"

#include <webkit2/webkit2.h>

#include <string>

#include "shell/page_response.hpp"

namespace lumetra {
namespace {

void finish_with_error(WebKitURISchemeRequest* request, const std::string& text) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, text.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

}  // namespace

// Our origin is the scheme and host together; anything else is another origin.
bool is_own_origin(const char* uri) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  // Port -1 means that the URI names none, so the same host followed by ":80" is refused, as is
  // one with user information.
  bool own = g_strcmp0(g_uri_get_scheme(parsed), "lumetra") == 0 && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0 &&
             g_uri_get_port(parsed) == -1 && g_uri_get_userinfo(parsed) == nullptr;
  g_uri_unref(parsed);
  return own;
}

void serve_page_request(WebKitURISchemeRequest* request, void*) {
  if (!is_own_origin(webkit_uri_scheme_request_get_uri(request))) {
    finish_with_error(request, "not our page");
    return;
  }
  auto response = serve_page(webkit_uri_scheme_request_get_path(request));
  if (!response) {
    finish_with_error(request, response.error());
    return;
  }
  // The bytes borrow the string's buffer without copying, and the stream may be read after this
  // function returns, so the string lives on the heap until the last reference to the bytes goes.
  auto* body = new std::string(std::move(response->body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(answer, response->content_type.c_str());
  if (response->content_security_policy) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", response->content_security_policy->c_str());
    // The answer takes ownership of the headers, so they are not released here, unlike the three
    // objects below.
    webkit_uri_scheme_response_set_http_headers(answer, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, answer);
  g_object_unref(answer);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace lumetra
