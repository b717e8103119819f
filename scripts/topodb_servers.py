#!/usr/bin/env python3
"""Prints the servers of a topology database and checks them against a fabric.

topodb_servers.py TOPODB FABRIC [--quiet]

Per server of the fabric: its name, state and box location code, its physical
HCAs, its logical HCAs with partition name and id, its logical switches, and
the cabled logical-switch ports with the switch port at the other end. Exits
0 only when every item agrees with the fabric file (1 otherwise, 2 when a
file cannot be read); --quiet prints only the differences.
"""
import re
import sys

WORD = re.compile(r'([a-z0-9-]+)=("((?:\\.|[^"])*)"|[^ ]*)')


def words(line):
    line = line.split(' #')[0]
    return {m.group(1): (m.group(3) if m.group(3) is not None else m.group(2))
            for m in WORD.finditer(line)}


def guid(text):
    s = '%016X' % int(text, 16)
    return ':'.join(s[i:i + 2] for i in range(0, 16, 2))


def read_fabric(text):
    servers, lhcas, lsws, links, sw_loc, chips = {}, [], [], {}, {}, {}
    order = []
    cur = None
    for line in text.splitlines():
        if not line or line.startswith('#'):
            continue
        w = words(line)
        if line.startswith('  port '):
            if cur is not None:
                cur['ports'].append(w)
            continue
        cur = None
        kind = line.split(' ', 1)[0]
        if kind == 'server':
            servers[w['name']] = {'functional': w.get('power') == '1' and w.get('run') == '15',
                                  'sphca': [], 'hca': {}, 'lpar': {}}
            order.append(w['name'])
        elif kind == 'sphca':
            servers[w['server']]['sphca'].append(w['loc'])
        elif kind == 'hca':
            servers[w['server']]['hca'][w['drc']] = w['loc']
        elif kind == 'lpar':
            servers[w['server']]['lpar'][int(w['id'])] = w['name']
        elif kind == 'lhca':
            cur = dict(w, ports=[])
            lhcas.append(cur)
        elif kind == 'lsw':
            cur = dict(w, ports=[])
            lsws.append(cur)
        elif kind == 'switch':
            p = w['product']
            sw_loc[w['name']] = 'U%s.%s.%s' % (p[:4], p[5:], w['serial'])
        elif kind == 'chip':
            chips[w['switch'] + '/' + w['slot']] = guid(w['guid'])
        elif kind == 'link' and w['b'].startswith('0x'):
            links[w['b']] = w['a'].split('/')
    return order, servers, lhcas, lsws, links, sw_loc, chips


def sections(text):
    out, cur = {}, None
    for line in text.splitlines():
        if re.match(r'^[A-Za-z]+:$', line):
            cur = out.setdefault(line[:-1], [])
        elif cur is not None and line.strip():
            cur.append(line)
    return out


def value(line, label):
    m = re.search(r'(?:^| )' + label + r': +("[^"]*"|\S*)', line)
    return m.group(1) if m else ''


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    quiet = '--quiet' in argv[3:]
    try:
        db = sections(open(argv[1], encoding='latin-1').read())
        order, servers, lhcas, lsws, links, sw_loc, chips = read_fabric(open(argv[2]).read())
    except OSError as e:
        print('topodb_servers: %s' % e, file=sys.stderr)
        return 2
    bad = []
    say = (lambda s: None) if quiet else print

    def same(got, want, what):
        if got != want:
            bad.append('%s: got "%s", want "%s"' % (what, got, want))

    ports = {}
    for l in db.get('Ports', []):
        ports[(value(l, 'NodeGuid'), value(l, 'Port'))] = l
    lhca_of_port = {guid(p['guid']): guid(l['guid']) for l in lhcas if 'guid' in l for p in l['ports']}

    for name in order:
        s = servers[name]
        loc = s['sphca'][-1].split('-P')[0] if s['functional'] and s['sphca'] else '"%s"' % name
        box = [l for l in db.get('Chassis', []) if value(l, 'LocationCode') == loc]
        if len(box) != 1:
            bad.append('%s: %d box lines at %s' % (name, len(box), loc))
            continue
        box = box[0]
        say('server %s: state %s, box %s' % (value(box, 'Name'), value(box, 'State'), loc))
        same(value(box, 'Type'), 'CEC', name + ' type')
        same(value(box, 'Name'), '"%s"' % name, name + ' name')
        same(value(box, 'State'), '4' if s['functional'] else '0', name + ' state')
        phcas = [value(n, 'LocationCode') for n in db.get('Nodes', [])
                 if value(n, 'Type') == 'PHCA' and value(n, 'LocationCode').startswith(loc + '-')]
        say('  physical HCAs: %s' % (' '.join(phcas) or '-'))
        same(sorted(phcas), sorted(s['hca'].values()) if s['functional'] else [], name + ' physical HCAs')
        lpars = {int(value(l, 'LparID')): value(l, 'Name') for l in db.get('LPAR', [])
                 if value(l, 'LocationCode') == loc}
        want_lpars = {}
        for l in lhcas:
            if l['server'] != name or not s['functional'] or int(l['lpar'], 0) == 0xFFFF:
                continue
            lpar = int(l['lpar'], 0)
            want_lpars[lpar] = s['lpar'].get(lpar, '').split(' ')[0]
            g = guid(l['guid'])
            say('  logical HCA %s on %s: partition %s (id %d), %d ports'
                % (g, s['hca'][l['drc']], lpars.get(lpar, '?'), lpar, len(l['ports'])))
            for p in l['ports']:
                line = ports.get((g, p['num']), '')
                same(value(line, 'PortGuid'), guid(p['guid']), '%s logical HCA %s port %s' % (name, g, p['num']))
                same(value(line, 'LocationCode'), s['hca'][l['drc']] + ('-T1' if p['num'] == '1' else '-T2'),
                     '%s logical HCA %s port %s location' % (name, g, p['num']))
        same(lpars, want_lpars, name + ' partitions')
        for w in lsws:
            if w['server'] != name or not s['functional']:
                continue
            g = guid(w['guid'])
            say('  logical switch %s on %s: %d ports' % (g, s['hca'][w['drc']], len(w['ports'])))
            for p in w['ports']:
                what = '%s logical switch %s port %s' % (name, g, p['num'])
                line = ports.get((g, p['num']), '')
                if not line:
                    bad.append(what + ': no line')
                    continue
                nbr = guid(p['nbr'])
                if nbr in lhca_of_port:
                    same(value(line, 'NbrNodeGuid'), lhca_of_port[nbr], what + ' neighbour')
                    continue
                at = links.get(w['guid'] + '/' + p['num'])
                if at is None:
                    bad.append(what + ': not cabled in the fabric')
                    continue
                chip = chips[at[0] + '/' + at[1]]
                far = ports.get((chip, at[2]), '')
                if not far:
                    # The switch's subnet has no master: no ports of it.
                    say('    port %s -> %s port %s (switch side not in the database)' % (p['num'], nbr, at[2]))
                    same(value(line, 'NbrNodeGuid'), nbr, what + ' neighbour port GUID')
                    continue
                say('    port %s %s <-> %s %s' % (p['num'], value(line, 'LocationCode'),
                                                  value(far, 'LocationCode'), at[0]))
                same(value(line, 'NbrLocationCode'),
                     '%s-P1-C%s-T%s' % (sw_loc[at[0]], at[1], at[2]), what + ' switch port')
                same(value(far, 'NbrNodeGuid'), g, what + ' seen from the switch')
                same(value(far, 'NbrLocationCode'), value(line, 'LocationCode'), what + ' seen from the switch')
    for b in bad:
        print('MISMATCH ' + b)
    if not quiet:
        print('servers: %d, mismatches: %d' % (len(order), len(bad)))
    return 1 if bad else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
