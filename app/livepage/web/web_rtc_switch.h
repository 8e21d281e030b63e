#pragma once

namespace vorel {

// WebRTC opens sockets of its own, past every request check a web profile has: a page given the
// chat as a TURN server's user name sends it over UDP to any address, loopback and the local
// network included. No script can take the peer connection out of every window of a page (a
// frame's first blank document runs none), so the engine itself sends WebRTC over UDP only
// through a proxy, and no proxy the engine knows carries UDP: no window of any page sends a
// datagram. What is left goes over TCP through the profile's proxy, and the LivePages' refuses
// every connection (livepage/web/live_page_profile.h).
// The engine reads its switches once, when its first profile is made; every profile of the
// process is made by the web library, which calls this as it loads. Calling again changes nothing.
class WebRtcSwitch final {
public:
    WebRtcSwitch() = delete;

    static constexpr const char* kUdpOff = "--force-webrtc-ip-handling-policy=disable_non_proxied_udp";

    static void turnOffUdp();
};

}  // namespace vorel
