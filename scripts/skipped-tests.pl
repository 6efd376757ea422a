#!/usr/bin/perl
# Lists the tests that skipped, from the XML reports the test programs wrote
# into a folder (GTEST_OUTPUT=xml:FOLDER/): one line per program, suite and
# reason, so that what did not run is seen even when the run only prints
# failures.
#   scripts/skipped-tests.pl FOLDER
# Perl without modules: Debian always has it.
use strict;
use warnings;

my $folder = shift @ARGV or die "usage: scripts/skipped-tests.pl FOLDER\n";

sub decode {
  my ($text) = @_;
  $text =~ s/&#x([0-9A-Fa-f]+);/chr(hex($1))/ge;
  $text =~ s/&#([0-9]+);/chr($1)/ge;
  $text =~ s/&lt;/</g;
  $text =~ s/&gt;/>/g;
  $text =~ s/&quot;/"/g;
  $text =~ s/&apos;/'/g;
  $text =~ s/&amp;/&/g;
  return $text;
}

# The reason a skip gives, without the "file:line" gtest puts first.
sub reason {
  my ($message) = @_;
  my @lines = grep { /\S/ } split /\n/, decode($message);
  shift @lines if @lines && $lines[0] =~ /^\S+:\d+$/;
  my $reason = join(' ', @lines);
  $reason =~ s/^Skipped\s*//;
  return $reason eq '' ? 'no reason given' : $reason;
}

my @groups;  # [program, suite, reason, [tests]]
my %group;
opendir(my $dir, $folder) or exit 0;
for my $file (sort grep { /\.xml$/ } readdir $dir) {
  (my $program = $file) =~ s/\.xml$//;
  $program =~ s/^test_//;
  open(my $in, '<', "$folder/$file") or next;
  local $/;
  my $xml = <$in>;
  close $in;
  my $suite = '';
  while ($xml =~ /<testsuite\s[^>]*?name="([^"]*)"|<testcase\s([^>]*?)(\/?)>(.*?)(?=<testcase\s|<\/testsuite>)/gs) {
    if (defined $1) {
      $suite = decode($1);
      next;
    }
    my ($attributes, $body) = ($2, $4);
    next unless $attributes =~ /\bresult="skipped"/ || $body =~ /<skipped\b/;
    my ($name) = $attributes =~ /\bname="([^"]*)"/;
    my ($message) = $body =~ /<skipped\s[^>]*?message="([^"]*)"/;
    my $why = reason($message // '');
    my $key = join("\0", $program, $suite, $why);
    if (!$group{$key}) {
      $group{$key} = [$program, $suite, $why, []];
      push @groups, $group{$key};
    }
    push @{$group{$key}[3]}, decode($name // '?');
  }
}
closedir $dir;

for my $g (@groups) {
  my ($program, $suite, $why, $tests) = @$g;
  my $what = @$tests == 1 ? "$suite.$tests->[0]" : "$suite (" . scalar(@$tests) . " tests)";
  print "skipped: $program: $what: $why\n";
}
