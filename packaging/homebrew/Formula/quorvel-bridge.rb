# Homebrew formula for quorvel-bridge, kept in the layout of a tap
# (packaging/homebrew is the tap's root: Formula/<name>.rb).
#
# Install from a clone of this repository:
#   brew tap quorvel/bridge /path/to/clone/packaging/homebrew   (or a tap repository holding Formula/)
#   brew install quorvel/bridge/quorvel-bridge
#
# At each release: set `url` to the release tag's source archive and `sha256`
# to that archive's checksum (`shasum -a 256 <archive>`). The addresses below
# are where the repository is to be published; the checksum is a placeholder
# until the first tag exists, and Homebrew refuses the download until it is
# set. `brew install --HEAD` builds the main branch meanwhile.
class QuorvelBridge < Formula
  desc "Stdio-to-HTTP bridge for MCP clients, with an OAuth 2 login"
  homepage "https://github.com/quorvel/quorvel-bridge"
  url "https://github.com/quorvel/quorvel-bridge/archive/refs/tags/v0.1.0.tar.gz"
  sha256 "0000000000000000000000000000000000000000000000000000000000000000"
  head "https://github.com/quorvel/quorvel-bridge.git", branch: "main"

  depends_on "cmake" => :build
  depends_on "ninja" => :build
  depends_on "nlohmann-json" => :build
  depends_on "openssl@3"

  uses_from_macos "curl"
  uses_from_macos "zlib"

  on_linux do
    depends_on "pkgconf" => :build
    depends_on "libsecret"
  end

  def install
    # The system libcurl (macOS's own, or Homebrew's on Linux): the lean static
    # one is built by the repository's scripts/setup, not by a formula.
    system "cmake", "-S", ".", "-B", "build", "-G", "Ninja",
           "-DQUORVEL_CURL=system", "-DQUORVEL_TESTS=OFF", "-DQUORVEL_LLD=OFF",
           *std_cmake_args
    system "cmake", "--build", "build", "--target", "quorvel-bridge"
    system "cmake", "--install", "build", "--strip"
  end

  test do
    assert_equal "quorvel-bridge #{version}\n", shell_output("#{bin}/quorvel-bridge --version")
    data = testpath/"Library/Application Support/Quorvel"
    data.mkpath
    (data/"servers.json").write '{"servers":{"demo":{"url":"http://127.0.0.1:9/mcp"}}}'
    ENV["HOME"] = testpath
    assert_equal "{\"authorized\":false}\n", shell_output("#{bin}/quorvel-bridge status demo")
  end
end
