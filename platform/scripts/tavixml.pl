#!/usr/bin/perl
# Our stand-in for the console's VPD XML converter: turns the stanza text
# of the VPD tool's network export into one XML document on standard output.
#
#   tavixml.pl -i FILE -g c          the cluster
#   tavixml.pl -i FILE -g n -n N     one network
#
# The document is a <vpd> root (scope "cluster", or "network" with the
# network's number) holding one <stanza> per block of the text that begins
# with a "*FC" line, and in it one <kw name="XX">value</kw> per keyword line
# "*XX value". Lines before the first block and lines without a keyword are
# left out; text is escaped, and bytes that are not printable ASCII become
# "?", so the document is well-formed whatever the input holds.
#
# Status 0 with the document written; 1 when the input cannot be read or
# holds no stanza; 2 for another command line (nothing written in either).
#
# For tests: TAVIXML_LOG names a file that each run appends its arguments
# to (one line, one blank between them); TAVIXML_EXIT makes the run exit
# with that status at once, writing nothing.
use strict;
use warnings;

if (defined $ENV{TAVIXML_LOG} && $ENV{TAVIXML_LOG} ne '') {
    open(my $log, '>>', $ENV{TAVIXML_LOG}) or die "tavixml.pl: $ENV{TAVIXML_LOG}: $!\n";
    print $log join(' ', @ARGV), "\n";
    close($log);
}
if (defined $ENV{TAVIXML_EXIT} && $ENV{TAVIXML_EXIT} =~ /^\d+$/) {
    exit($ENV{TAVIXML_EXIT});
}

sub refuse {
    print STDERR "usage: tavixml.pl -i FILE -g c | tavixml.pl -i FILE -g n -n NETWORK\n";
    exit(2);
}

my %opt;
my @args = @ARGV;
while (@args) {
    my $name = shift(@args);
    refuse() unless $name =~ /^-([ign])$/ && !exists $opt{$1} && @args;
    $opt{$1} = shift(@args);
}
refuse() unless defined $opt{i} && defined $opt{g};
my $root;
if ($opt{g} eq 'c' && !defined $opt{n}) {
    $root = '<vpd scope="cluster">';
} elsif ($opt{g} eq 'n' && defined $opt{n} && $opt{n} =~ /^\d+$/) {
    $root = "<vpd scope=\"network\" network=\"$opt{n}\">";
} else {
    refuse();
}

sub text {
    my ($s) = @_;
    $s =~ s/[^\x20-\x7e]/?/g;
    $s =~ s/&/&amp;/g;
    $s =~ s/</&lt;/g;
    $s =~ s/>/&gt;/g;
    $s =~ s/"/&quot;/g;
    return $s;
}

open(my $in, '<:raw', $opt{i}) or do {
    print STDERR "tavixml.pl: $opt{i}: $!\n";
    exit(1);
};
my @out = ('<?xml version="1.0" encoding="UTF-8"?>', $root);
my $stanzas = 0;
my $open = 0;
while (my $line = <$in>) {
    $line =~ s/\r?\n\z//;
    next unless $line =~ /^\*([^ ]*) ?(.*)\z/s;
    my ($kw, $value) = ($1, $2);
    if ($kw eq 'FC') {
        push(@out, '  </stanza>') if $open;
        push(@out, '  <stanza>');
        $open = 1;
        ++$stanzas;
    }
    next unless $open;
    push(@out, '    <kw name="' . text($kw) . '">' . text($value) . '</kw>');
}
close($in);
if ($stanzas == 0) {
    print STDERR "tavixml.pl: no stanzas in $opt{i}\n";
    exit(1);
}
push(@out, '  </stanza>', '</vpd>');
print join("\n", @out), "\n";
exit(0);
