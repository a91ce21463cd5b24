"""Counts a probe session's NOOPs that were sent and answered while another
session's request was in flight. A server thread that does a request's
work itself answers at most one NOOP per request in that time (the one
sent before it began, answered as the thread comes back, each NOOP sent
once the last one's answer came); a server thread that hands the work to
a worker answers them as they come. A count, not a speed: a busy machine
makes both the request and the NOOPs slower."""


def noops_inside(requests, noops):
    """requests, noops: (sent, answered) times of the same clock. The NOOPs
    sent after a request was sent and answered before its answer came."""
    requests = sorted(requests)
    count = 0
    for sent, answered in noops:
        for began, ended in requests:
            if began > sent:
                break
            if answered < ended:
                count += 1
                break
    return count
