# Where a build looks for its services until a setting says otherwise. Each default is a loopback address of its own,
# so an unconfigured build talks to nobody outside the device.
set(DRAVOMIX_TRACKER_HOST "127.0.0.11" CACHE STRING "Default host of the VOD tracker and the torrent server")
set(DRAVOMIX_LIVE_TRACKER_HOST "127.0.0.12" CACHE STRING "Default host of the live tracker")
set(DRAVOMIX_PUNCH_HOST "127.0.0.13" CACHE STRING "Default host of the punch server")
set(DRAVOMIX_STUN_HOST "127.0.0.14" CACHE STRING "Default host of the STUN server")
set(DRAVOMIX_CONFIG_HOST "127.0.0.15" CACHE STRING "Default host of the configuration service")
set(DRAVOMIX_REPORT_HOST "127.0.0.16" CACHE STRING "Default host of the report collector")
set(DRAVOMIX_UPLOAD_TEST_HOST "127.0.0.17" CACHE STRING "Default host of the upload-test server")

set(DRAVOMIX_QUALITY_COLLECTOR "1000003646" CACHE STRING "Collector number (10 digits) of the quality reports")
set(DRAVOMIX_STATISTICS_COLLECTOR "1000003647" CACHE STRING "Collector number (10 digits) of all other reports")

set(DRAVOMIX_HTTP_DNS_ADDRESS "" CACHE STRING "IPv4 address of the HTTP DNS server; empty for none")
set(DRAVOMIX_HTTP_DNS_PORT "80" CACHE STRING "Port of the HTTP DNS server")

configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in ${PROJECT_BINARY_DIR}/generated/BuildSettings.h @ONLY)
