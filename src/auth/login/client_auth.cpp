/*
 * Decides how a client with a secret identifies itself and builds the requests that do so. The
 * method comes either from a registration answer, through credentials_from_registration, or from
 * the server's list of supported methods, through method_for_configured_secret. It is kept with
 * the secret in a ClientSecret, and form_post_as_client reads it there to put the secret in the
 * form or in an Authorization header. No state is kept between calls.
 */
#include "src/auth/login/client_auth.h"

#include <algorithm>

#include "core/json/reader.h"
#include "src/auth/auth_http.h"
#include "src/auth/urlencode.h"

namespace quorvel::auth {
namespace {

constexpr std::string_view kBasicName = "client_secret_basic";
constexpr std::string_view kPostName = "client_secret_post";

// The string member `name` of `object`; none when absent or not a string.
std::optional<std::string> string_member(const json::Value& object, const char* name) {
  const json::Value* value = json::member(object, name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// Padded base64 (RFC 4648 standard alphabet) of `bytes`.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = std::min<std::size_t>(3, bytes.size() - i);
    // Packs up to three bytes into 24 bits, with missing bytes left as zero. "Ma" gives 0x4D6100,
    // whose 6-bit groups 19, 22 and 4 become "TWE"; the fourth place has no byte behind it and
    // becomes '='.
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (left > 1) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (left > 2) value |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(value >> 18) & 63];
    out += kAlphabet[(value >> 12) & 63];
    out += left > 1 ? kAlphabet[(value >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[value & 63] : '=';
  }
  return out;
}

// One value encoded as the form serializer encodes it: the "x=" it puts in
// front is cut off again.
std::string form_encoded(std::string_view text) {
  // Encoding the id and the secret separately keeps a ':' inside either of them from being taken
  // for the one that joins them.
  return form_urlencode({{"x", std::string(text)}}).substr(2);
}

}  // namespace

std::string_view auth_method_name(ClientAuthMethod method) {
  return method == ClientAuthMethod::post ? kPostName : kBasicName;
}

std::optional<ClientAuthMethod> auth_method_named(std::string_view name) {
  if (name == kBasicName) return ClientAuthMethod::basic;
  if (name == kPostName) return ClientAuthMethod::post;
  return std::nullopt;
}

Result<ClientCredentials> credentials_from_registration(const json::Value& answer) {
  auto client_id = string_member(answer, "client_id");
  // The answer is not shown: it may hold a client secret or a registration
  // access token.
  if (!client_id) return fail("no client_id in registration response");
  ClientCredentials credentials{std::move(*client_id)};
  auto secret = string_member(answer, "client_secret");
  // An empty secret counts as missing, so a method that needs one fails below instead of producing
  // credentials with an empty secret.
  if (secret && secret->empty()) secret.reset();
  const auto method_name = string_member(answer, "token_endpoint_auth_method");
  // A secret the answer does not say how to show stays unused: the client
  // asked to be public, and the server did not say otherwise.
  if (!method_name || method_name == "none") return credentials;
  const auto method = auth_method_named(*method_name);
  // Tested before the secret, so an unknown method is the error reported even when the secret is
  // missing too.
  if (!method) {
    return fail("client registration chose token_endpoint_auth_method `" + *method_name +
                "`, which the bridge cannot use");
  }
  if (!secret) {
    return fail("client registration chose " + *method_name + " but gave no client_secret");
  }
  credentials.secret = ClientSecret{std::move(*secret), *method};
  return credentials;
}

ClientAuthMethod method_for_configured_secret(
    const std::optional<std::vector<std::string>>& supported) {
  if (!supported) return ClientAuthMethod::basic;
  const auto names = [&](std::string_view name) {
    return std::find(supported->begin(), supported->end(), name) != supported->end();
  };
  if (names(kBasicName)) return ClientAuthMethod::basic;
  if (names(kPostName)) return ClientAuthMethod::post;
  // Reached when the list is empty or names neither method.
  return ClientAuthMethod::basic;
}

std::string basic_authorization(std::string_view client_id, std::string_view secret) {
  return "Basic " + base64(form_encoded(client_id) + ":" + form_encoded(secret));
}

http::Request form_post_as_client(const std::string& url,
                                  std::vector<std::pair<std::string, std::string>> fields,
                                  const std::optional<ClientSecret>& secret) {
  if (!secret) return form_post(url, fields);
  const auto id_field = std::find_if(fields.begin(), fields.end(),
                                     [](const auto& field) { return field.first == "client_id"; });
  // Copied now because the insert and the erase below invalidate id_field, while the header still
  // needs the id afterwards.
  std::string client_id = id_field == fields.end() ? std::string() : id_field->second;
  if (secret->method == ClientAuthMethod::post) {
    // Keeps the secret next to the id: grant_type, client_id, code becomes grant_type, client_id,
    // client_secret, code. Without a client_id field the secret goes last.
    const auto after_id = id_field == fields.end() ? fields.end() : id_field + 1;
    fields.insert(after_id, {"client_secret", secret->value});
    return form_post(url, fields);
  }
  // The id travels in the header instead, so it must leave the form before form_post encodes the
  // fields.
  if (id_field != fields.end()) fields.erase(id_field);
  http::Request request = form_post(url, fields);
  request.headers.push_back({"Authorization", basic_authorization(client_id, secret->value)});
  return request;
}

}  // namespace quorvel::auth
