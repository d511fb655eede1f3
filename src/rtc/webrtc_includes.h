// The one place that pulls in the WebRTC headers. The library is built with
// DCHECKs on; a file that sees its headers with different settings gets
// different class layouts and corrupts the heap, so refuse to build that way.
#pragma once

#ifdef NDEBUG
#error "src/rtc must be compiled without NDEBUG (the WebRTC library is built with DCHECKs on)"
#endif
#ifndef DCHECK_ALWAYS_ON
#error "src/rtc must be compiled with DCHECK_ALWAYS_ON"
#endif

#include <api/data_channel_interface.h>
#include <api/jsep.h>
#include <api/peer_connection_interface.h>
#include <api/scoped_refptr.h>
#include <api/stats/rtcstats_objects.h>
#include <api/task_queue/default_task_queue_factory.h>
#include <api/transport/sctp_transport_factory_interface.h>
#include <media/sctp/dcsctp_transport.h>
#include <net/dcsctp/public/dcsctp_socket_factory.h>
#include <p2p/base/basic_packet_socket_factory.h>
#include <rtc_base/logging.h>
#include <rtc_base/network.h>
#include <rtc_base/ssl_adapter.h>
#include <rtc_base/thread.h>
#include <system_wrappers/include/clock.h>
