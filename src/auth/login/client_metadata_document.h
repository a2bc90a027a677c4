// The client-ID metadata document: instead of registering a client at every
// login, the bridge can name itself by the https URL of a JSON document its
// publisher hosts (packaging/client-metadata.json), which the authorization
// server fetches to learn the client's name, redirect URIs and grant types.
// It is used only where the authorization server's metadata says
// client_id_metadata_document_supported: true; the client it names is public
// (token_endpoint_auth_method "none": no secret, no registration).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace quorvel::auth {

// The document URL this build was given (the QUORVEL_CLIENT_METADATA_URL
// build setting); empty when it was given none.
std::string_view built_in_client_metadata_url();

// The document URL for a server: the one its servers.json entry names when it
// names one (`configured`; an empty one turns the document off for that
// server), else the build's; none when that is empty too.
std::optional<std::string> client_metadata_url_for(const std::optional<std::string>& configured);

// Ok when `url` can be a client_id naming a document: an https URL (or http to
// this machine, for a publisher testing locally) without user information,
// with a path other than "/", no "." or ".." segment and no fragment.
// Otherwise "the client_metadata_url <quoted url> must be an https URL with a
// path".
Status check_client_metadata_url(std::string_view url);

}  // namespace quorvel::auth
