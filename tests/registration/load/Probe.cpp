// The probe library: linked with the types library, so loading it runs that library's
// initialisers. Its one function reports what they left: the attribute handles and the 32
// descriptors.
#include "Probe.h"
#include "Orv/IntrospectionReactor.h"
#include "VornL3Unicast/AclIntf.h"
#include "VornL3Unicast/AuditStatus.h"
#include "VornL3Unicast/Registration/Startup.h"
#include "VornL3Unicast/Status.h"
#include "VornL3Unicast/VornL3CliConfig.h"

namespace {

namespace vu = Hardware::VornL3Unicast;
using Testing::Load::ProbeReport;

// One descriptor to report. It holds the accessor's address, not its result, so setting up the
// table calls nothing in the types library.
struct Row {
  char const* name;
  char const* file;
  Orv::OrvType const* (*accessor)();
  unsigned int size;
};

// #T keeps the spelling of the argument, so AclRoute::Status is reported as "AclRoute::Status" and
// stays distinct from the plain "Status" row.
#define VORN_ROW(T, FILE)                                                                          \
  { #T, FILE, &vu::T::_fwkType, static_cast < unsigned int>(sizeof(vu::T)) }
// Row order is the order of report->types: 22 rows from Status, 5 from AuditStatus, 2 from
// VornL3CliConfig, then 3 from AclIntf.
constexpr Row kRows[] = {
    VORN_ROW(Request, "Status"),
    VORN_ROW(RouteStats, "Status"),
    VORN_ROW(SchanStats, "Status"),
    VORN_ROW(JLpmStats, "Status"),
    VORN_ROW(JLpmDetailStats, "Status"),
    VORN_ROW(LpmStats, "Status"),
    VORN_ROW(LpmDetailStats, "Status"),
    VORN_ROW(PetraFecStats, "Status"),
    VORN_ROW(FecStats, "Status"),
    VORN_ROW(FecQuarantineStats, "Status"),
    VORN_ROW(LemCmdsStats, "Status"),
    VORN_ROW(LemRouteStats, "Status"),
    VORN_ROW(InternalState, "Status"),
    VORN_ROW(FecCountStats, "Status"),
    VORN_ROW(Host6RouteStats, "Status"),
    VORN_ROW(Host6RouteDetailStats, "Status"),
    VORN_ROW(TimingMarkers, "Status"),
    VORN_ROW(CmdRingStats, "Status"),
    VORN_ROW(RestartHelperStats, "Status"),
    VORN_ROW(Status, "Status"),
    VORN_ROW(AradVxlanRoutingStatus, "Status"),
    VORN_ROW(RestartCompletionStatus, "Status"),
    VORN_ROW(AuditRequest, "AuditStatus"),
    VORN_ROW(TableFapAuditInfo, "AuditStatus"),
    VORN_ROW(TableAuditInfo, "AuditStatus"),
    VORN_ROW(ShadowAuditInfo, "AuditStatus"),
    VORN_ROW(AuditStatus, "AuditStatus"),
    VORN_ROW(LpmLevelBits, "VornL3CliConfig"),
    VORN_ROW(CliConfig, "VornL3CliConfig"),
    VORN_ROW(AclRoute::Ipv4EgressAclLabel, "AclIntf"),
    VORN_ROW(AclRoute::Config, "AclIntf"),
    VORN_ROW(AclRoute::Status, "AclIntf"),
};
#undef VORN_ROW

char const* readerName(vu::Registration::HandleReader r) {
  switch (r) {
  case vu::Registration::HandleReader::singular:
    return "singular";
  case vu::Registration::HandleReader::collection:
    return "collection";
  case vu::Registration::HandleReader::string:
    return "string";
  }
  // Reached only by a value outside the three enumerators. Without a default case, compilers can
  // warn when a new enumerator is not handled.
  return "?";
}

} // namespace

// C linkage keeps the symbol unmangled, so it matches kProbeSymbol, and default visibility exports
// it even in a build that hides symbols. The report must not be null. Entries are appended, so a
// report passed twice holds both runs.
extern "C" [[gnu::visibility("default")]] void vornLoadProbe(ProbeReport* report) {
  // Read before any accessor runs, since fetching a descriptor may build it and raise the count.
  report->globalCallsAfterLoad = Orv::IntrospectionReactor::globalCalls();
  for (vu::Registration::HandleEntry const& h : vu::Registration::attributeHandles())
    report->handles.push_back({h.type, h.attr, readerName(h.reader), h.value});
  // With fetch false, types gains no rows and no accessor is called here.
  if (report->fetch)
    for (Row const& row : kRows)
      report->types.push_back({row.name, row.file, row.accessor(), row.size});
  // Subtracting globalCallsAfterLoad gives the calls made while the probe ran.
  report->globalCallsAtEnd = Orv::IntrospectionReactor::globalCalls();
}
