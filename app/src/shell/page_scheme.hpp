#pragma once

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace lumetra {

/// True for a URI of the page's own origin (the "lumetra" scheme on host "localhost", nothing more).
bool is_own_origin(const char* uri);

/// The handler of the page's scheme: answers a request of our origin from the embedded page files, with the
/// policy header on documents; refuses any other. Runs on the main thread.
void serve_page_request(WebKitURISchemeRequest* request, void* unused);

}  // namespace lumetra
