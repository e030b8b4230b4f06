# Addresses of outside services. Code takes them as parameters; these are the defaults
# compiled into the installer. Tests pass loopback addresses instead.
set(INSTALLER_SERVICE_BASE "https://service.lumarest.com/downloader" CACHE STRING
    "Built-in base address of the maker's configuration and usage service (no trailing /)")
# The locator's answer becomes the base of every usage request: it is fetched over TLS.
set(INSTALLER_SERVICE_LOCATOR_URL "https://www.lumarest.com/downloads/service/softwarelog.txt" CACHE STRING
    "Address of the service locator file")
# Build trees configured while the default was plain http still hold it in their cache.
if(INSTALLER_SERVICE_LOCATOR_URL STREQUAL "http://www.lumarest.com/downloads/service/softwarelog.txt")
  set_property(CACHE INSTALLER_SERVICE_LOCATOR_URL PROPERTY VALUE
               "https://www.lumarest.com/downloads/service/softwarelog.txt")
endif()
set(INSTALLER_GEOLOCATION_URL "http://ip-api.com/csv" CACHE STRING
    "Address of the IP-geolocation CSV service")
set(INSTALLER_ANALYTICS_COLLECTOR_URL "http://www.google-analytics.com/collect" CACHE STRING
    "Analytics collector (measurement protocol) address")
set(INSTALLER_ANALYTICS_PROPERTY_ID "UA-00000000-1" CACHE STRING "Analytics property id")
set(INSTALLER_EXCEPTION_URL "https://exception.lumarest.com/api/exception/send" CACHE STRING
    "Exception endpoint for failure reports")

configure_file(${CMAKE_CURRENT_LIST_DIR}/service_addresses.h.in
               ${CMAKE_BINARY_DIR}/generated/service_addresses.h @ONLY)
add_library(service_addresses INTERFACE)
target_include_directories(service_addresses INTERFACE ${CMAKE_BINARY_DIR}/generated)
